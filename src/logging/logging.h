// The log of every core-library process: a statement stream with a fixed
// prefix, one writer thread for the browser-side threads, and spdlog rotating
// files under <data folder>/zarnclient/tarvolesk/logs/<tn>/.
//
//   LOG(INFO) << "[AppFileCollector::StartFileUpload] started";
//
// A statement is built only when logging::min_log_level lets it through, so a
// suppressed statement costs one comparison.
#ifndef SRC_LOGGING_LOGGING_H_
#define SRC_LOGGING_LOGGING_H_

#include <atomic>
#include <functional>
#include <sstream>
#include <string>

namespace logging {

// Severity of a statement.
enum Severity {
  SEVERITY_DEBUG = 0,
  SEVERITY_INFO = 1,
  SEVERITY_WARNING = 2,
  SEVERITY_ERROR = 3,
  SEVERITY_CRITICAL = 4,
};

// The main log's spdlog level (trace 0 ... critical 5). A statement of severity
// s is built when min_log_level <= s + 1. Only InitLogging sets it.
extern std::atomic<int> min_log_level;

inline bool IsSeverityOn(int severity) {
  return min_log_level.load(std::memory_order_relaxed) <= severity + 1;
}

// Main logger name and file stem.
extern const char kMainLoggerName[];  // "message-handler"
extern const char kMainFileStem[];    // "zarn_client"

// One statement: collects text behind the prefix and writes the line to the
// main log when it ends.
class LogMessage {
 public:
  LogMessage(const char* file, int line, int severity);
  ~LogMessage();
  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage&) = delete;

  std::ostream& stream() { return stream_; }

 private:
  int severity_;
  std::ostringstream stream_;
};

// Lets the LOG macro be an expression of type void.
struct LogMessageVoidify {
  void operator&(std::ostream&) {}
};

// Sets up the main logger (and the writer thread outside extension child
// processes) at the level the text names. The only place that sets
// min_log_level. Never fails towards the caller.
void InitLogging(const std::string& level_text);

// Drains the writer thread and joins it; later lines are written directly.
void ShutdownLogging();

// Routes one line: written at once in an extension child process, with the
// direct flag, on the writer thread or while the writer is not running;
// otherwise prefixed with "[<kernel thread id>] ", cut to 1024 characters and
// written by the writer thread.
void WriteLog(int severity, const std::string& text, bool direct, const std::string& file_stem,
              const std::string& logger_name);

// Writes one line into a logger, creating it on first use at the main log's
// level. Severities outside 0..4 write nothing.
void WriteToLogger(int severity, const std::string& text, const std::string& file_stem,
                   const std::string& logger_name);

// Creates and registers one logger over a rotating file (52428800 bytes, one
// backup) for the stem; false when there is no path or spdlog refuses.
bool CreateRotatingLogger(const std::string& logger_name, const std::string& file_stem,
                          int spdlog_level);

// This process's log file for a stem; empty means no file.
std::string GetLogFilePath(const std::string& file_stem);
// "<pid>_<stem>.log".
std::string MakeLogFileName(const std::string& file_stem);
// "trace" 0 ... "critical" 5 without regard to case; anything else 1.
int ParseLogLevel(const std::string& text);
// Severity to spdlog level: 1->2, 2->3, 3->4, 4->5, anything else 1.
int ToSpdlogLevel(int severity);
// The switch "type", or "browser" without it.
std::string GetProcessTypeName();

// Called once when GetLogFilePath creates the logs folder of the tn: the first
// run of this tn on this machine. The report library installs it.
void SetFirstRunHook(std::function<void()> hook);

}  // namespace logging

#define LOG_IS_ON(severity) (::logging::IsSeverityOn(::logging::SEVERITY_##severity))

#define LOG(severity)                \
  !LOG_IS_ON(severity) ? (void)0     \
                       : ::logging::LogMessageVoidify() & \
                             ::logging::LogMessage(__FILE__, __LINE__, \
                                                   ::logging::SEVERITY_##severity).stream()

#endif  // SRC_LOGGING_LOGGING_H_
