// The browser host's log statements. Each line carries the prefix every line of
// the client's log has: "[(" pid " " process type ") " file "(" line ")] ".
// Lines go to standard error until the process logger of the core services is
// installed through SetLogSink.
#ifndef SRC_BROWSER_BROWSER_LOG_H_
#define SRC_BROWSER_BROWSER_LOG_H_

#include <functional>
#include <sstream>
#include <string>

namespace Corvane {

enum LogSeverity { LOG_DEBUG = 0, LOG_INFO = 1, LOG_WARNING = 2, LOG_ERROR = 3, LOG_CRITICAL = 4 };

// Receives every finished line (prefix included) with its severity.
using LogSink = std::function<void(int severity, const std::string& line)>;
void SetLogSink(LogSink sink);
// The value of the switch "type"; "browser" when empty.
void SetLogProcessType(const std::string& type);

class LogStatement {
 public:
  LogStatement(const char* file, int line, int severity);
  ~LogStatement();
  LogStatement(const LogStatement&) = delete;
  LogStatement& operator=(const LogStatement&) = delete;
  std::ostream& stream() { return stream_; }

 private:
  int severity_;
  std::ostringstream stream_;
};

}  // namespace Corvane

#define CORVANE_LOG(severity) \
  ::Corvane::LogStatement(__FILE__, __LINE__, ::Corvane::LOG_##severity).stream()

#endif  // SRC_BROWSER_BROWSER_LOG_H_
