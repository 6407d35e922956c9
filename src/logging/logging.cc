#include "src/logging/logging.h"

#include <spdlog/spdlog.h>
#include <strings.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "platform/base/rotating_log.h"
#include "src/logging/log_writer.h"
#include "src/settings/core_settings.h"
#include "src/util/log_dump_drive.h"

namespace logging {

std::atomic<int> min_log_level{1};
const char kMainLoggerName[] = "message-handler";
const char kMainFileStem[] = "zarn_client";

static std::string ResolveLogFilePath(const std::string& file_stem, bool* created_logs_folder);
static bool MakeRotatingLogger(const std::string& logger_name, const std::string& file_stem,
                               int spdlog_level, bool* created_logs_folder);

namespace {

// A file of the client's log: 50 MiB holds days of lessons at the debug
// level, and is what the log upload takes in one piece.
constexpr size_t kMaxFileBytes = 52428800;
// One older copy: the client's log and the one before it, at most about
// 100 MiB for a process whatever the pages, plug-ins and extension children
// (which write into the browser's file) log.
constexpr size_t kMaxBackupFiles = 1;
// A line the browser's threads post is cut here (the writer thread's queue
// holds it); a line written at once (an extension child, a plug-in) is cut at
// kMaxLineBytes, past which it is text nobody bounded, named by its size.
constexpr size_t kMaxPostedLineChars = 1024;
constexpr size_t kMaxLineBytes = 64u << 10;
// Logs of their own that plug-ins and pages name (EM.WriteLog's log_name),
// each a file and a bound of its own. The plug-ins name one or two each; a
// page that names a new log for every line would otherwise open files
// without end. Lines for a name past this are dropped, said once.
constexpr size_t kMaxNamedLogs = 32;
constexpr char kPattern[] = "[%Y-%m-%d %H:%M:%S.%e] [%l] %v";

// The level every logger starts at: the main log's, set by InitLogging.
std::atomic<int> g_main_level{1};
// Named logs made since InitLogging (under CreateMutex), and whether the line
// saying that one more was refused has been written.
size_t g_named_logs = 0;
bool g_named_refusal_said = false;

std::mutex& CreateMutex() {
  static std::mutex mutex;
  return mutex;
}

std::mutex& HookMutex() {
  static std::mutex mutex;
  return mutex;
}

std::function<void()>& FirstRunHook() {
  static std::function<void()> hook;
  return hook;
}

void WriteLine(const LogWriter::Line& line) {
  WriteToLogger(line.severity, line.text, line.file_stem, line.logger_name);
}

LogWriter& Writer() {
  // Never destroyed: lines may arrive from static destructors after exit has
  // begun; ShutdownLogging is what joins the thread.
  static LogWriter* writer = new LogWriter(&WriteLine);
  return *writer;
}

void RunFirstRunHook() {
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> lock(HookMutex());
    hook = FirstRunHook();
  }
  if (hook)
    hook();
}

void ComplainOnce(const std::string& reason) {
  static std::once_flag once;
  std::call_once(once, [&reason] { fprintf(stderr, "[logging] no log file: %s\n", reason.c_str()); });
}

}  // namespace

LogMessage::LogMessage(const char* file, int line, int severity) : severity_(severity) {
  std::string path = file ? file : "";
  size_t separator = path.find_last_of("/\\");
  std::string file_name = separator == std::string::npos ? path : path.substr(separator + 1);
  stream_ << "[(" << getpid() << " " << GetProcessTypeName() << ") " << file_name << "(" << line
          << ")] ";
}

LogMessage::~LogMessage() {
  WriteLog(severity_, stream_.str(), false, kMainFileStem, kMainLoggerName);
}

void InitLogging(const std::string& level_text) {
  int level = ParseLogLevel(level_text);
  g_main_level = level;
  min_log_level = level;
  // Other threads may be writing through the loggers dropped here; each keeps
  // the logger it holds alive. The last reference is released in this file
  // rather than inside the spdlog library, which is built without
  // ThreadSanitizer: there the release's ordering with the other threads'
  // releases is invisible to the sanitizer and the logger's destruction
  // looks like a race with their last writes.
  std::vector<std::shared_ptr<spdlog::logger>> dropped;
  try {
    spdlog::apply_all(
        [&dropped](std::shared_ptr<spdlog::logger> logger) { dropped.push_back(logger); });
    spdlog::drop_all();
  } catch (...) {
  }
  dropped.clear();
  {
    std::lock_guard<std::mutex> lock(CreateMutex());
    g_named_logs = 0;
    g_named_refusal_said = false;
  }
  CreateRotatingLogger(kMainLoggerName, kMainFileStem, level);
  if (!settings::GetCoreSettings()->is_extension_child)
    Writer().Start();
}

void ShutdownLogging() {
  Writer().Stop();
  try {
    spdlog::apply_all([](std::shared_ptr<spdlog::logger> logger) { logger->flush(); });
  } catch (...) {
  }
}

void WriteLog(int severity, const std::string& text, bool direct, const std::string& file_stem,
              const std::string& logger_name) {
  LogWriter& writer = Writer();
  if (direct || settings::GetCoreSettings()->is_extension_child || writer.IsOnWriterThread()) {
    WriteToLogger(severity, text, file_stem, logger_name);
    return;
  }
  std::string line = "[" + std::to_string(gettid()) + "] " + text;
  if (line.size() > kMaxPostedLineChars)
    line.resize(kMaxPostedLineChars);
  LogWriter::Line posted{severity, std::move(line), file_stem, logger_name};
  if (!writer.Post(posted))
    WriteLine(posted);  // no writer running: write it here rather than lose it
}

void WriteToLogger(int severity, const std::string& text, const std::string& file_stem,
                   const std::string& logger_name) {
  static const spdlog::level::level_enum kLevels[] = {
      spdlog::level::debug, spdlog::level::info, spdlog::level::warn, spdlog::level::err,
      spdlog::level::critical};
  if (severity < 0 || severity > 4)
    return;
  try {
    std::shared_ptr<spdlog::logger> logger = spdlog::get(logger_name);
    if (!logger) {
      // UTF-8 is this machine's "ANSI" text, so the stem needs no conversion.
      CreateRotatingLogger(logger_name, file_stem, g_main_level.load());
      logger = spdlog::get(logger_name);
    }
    if (!logger)
      return;
    logger->log(kLevels[severity], spdlog::string_view_t(text.data(), text.size()));
    logger->flush();
  } catch (...) {
  }
}

bool CreateRotatingLogger(const std::string& logger_name, const std::string& file_stem,
                          int spdlog_level) {
  bool created_logs_folder = false;
  bool made = MakeRotatingLogger(logger_name, file_stem, spdlog_level, &created_logs_folder);
  if (created_logs_folder)
    RunFirstRunHook();
  return made;
}

static bool MakeRotatingLogger(const std::string& logger_name, const std::string& file_stem,
                               int spdlog_level, bool* created_logs_folder) {
  std::lock_guard<std::mutex> lock(CreateMutex());
  try {
    if (spdlog::get(logger_name))
      return true;  // a racing first line made it
    const bool named = logger_name != kMainLoggerName;
    if (named && g_named_logs >= kMaxNamedLogs) {
      if (!g_named_refusal_said) {
        g_named_refusal_said = true;
        if (auto main = spdlog::get(kMainLoggerName))
          main->warn("[logging] {} named logs are open; lines for more names are dropped",
                     kMaxNamedLogs);
      }
      return false;
    }
    std::string path = ResolveLogFilePath(file_stem, created_logs_folder);
    if (path.empty())
      return false;
    auto sink = platform::base::RotatingLogSink::Open(
        path, platform::base::LogFileBound{kMaxFileBytes, kMaxBackupFiles, kMaxLineBytes});
    if (!sink) {
      ComplainOnce("cannot open " + path);
      return false;
    }
    sink->set_level(static_cast<spdlog::level::level_enum>(spdlog_level));
    auto logger = std::make_shared<spdlog::logger>(logger_name, std::move(sink));
    logger->set_pattern(kPattern);
    logger->set_level(spdlog::level::trace);
    logger->flush_on(spdlog::level::trace);
    spdlog::register_logger(logger);
    if (named)
      ++g_named_logs;
    return true;
  } catch (...) {
    return false;
  }
}

// GetLogFilePath without the first-run hook, which the caller runs once it
// holds no lock (the hook may log).
static std::string ResolveLogFilePath(const std::string& file_stem, bool* created_logs_folder) {
  namespace fs = std::filesystem;
  auto settings = settings::GetCoreSettings();
  if (settings->switches.HasSwitch("vorla-log-file")) {
    std::string path = settings->switches.GetSwitchValue("vorla-log-file");
    if (path.empty())
      return std::string();
    size_t separator = path.find_last_of('/');
    std::string file_name = separator == std::string::npos ? path : path.substr(separator + 1);
    if (file_name.find(file_stem) != std::string::npos)
      return path;
    std::string folder = separator == std::string::npos ? std::string() : path.substr(0, separator);
    return folder.empty() ? MakeLogFileName(file_stem) : folder + "/" + MakeLogFileName(file_stem);
  }
  if (settings->switches.HasSwitch("type"))
    return std::string();
  if (!settings::IsPlainName(settings->tn)) {
    ComplainOnce("the tn \"" + settings->tn + "\" is not a plain name");
    return std::string();
  }
  std::string base = settings->data_folder;
  if (base.empty()) {
    ComplainOnce("no data folder is set");
    return std::string();
  }
  util::ApplyLogDumpDrive(&base);
  std::string folder = base + "/zarnclient/tarvolesk/logs/" + settings->tn;
  std::error_code error;
  if (!fs::is_directory(folder, error)) {
    // A missing logs folder marks the first run of this tn on this machine.
    *created_logs_folder = fs::create_directories(folder, error) && !error;
  }
  return folder + "/" + MakeLogFileName(file_stem);
}

std::string GetLogFilePath(const std::string& file_stem) {
  bool created_logs_folder = false;
  std::string path = ResolveLogFilePath(file_stem, &created_logs_folder);
  if (created_logs_folder)
    RunFirstRunHook();
  return path;
}

std::string MakeLogFileName(const std::string& file_stem) {
  return std::to_string(getpid()) + "_" + file_stem + ".log";
}

int ParseLogLevel(const std::string& text) {
  static const char* const kNames[] = {"trace", "debug", "info", "warn", "error", "critical"};
  for (int level = 0; level < 6; ++level) {
    if (strcasecmp(text.c_str(), kNames[level]) == 0)
      return level;
  }
  return 1;
}

int ToSpdlogLevel(int severity) {
  return severity >= 1 && severity <= 4 ? severity + 1 : 1;
}

std::string GetProcessTypeName() {
  auto settings = settings::GetCoreSettings();
  return settings->switches.HasSwitch("type") ? settings->switches.GetSwitchValue("type")
                                              : std::string("browser");
}

void SetFirstRunHook(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(HookMutex());
  FirstRunHook() = std::move(hook);
}

}  // namespace logging
