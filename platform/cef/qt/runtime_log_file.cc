#include "platform/cef/qt/runtime_log_file.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>

#include <QString>
#include <QtGlobal>

#include "platform/base/rotating_log.h"

namespace platform {
namespace cef {

namespace {

// The origin of the classroom pages; every other page's console is a
// stranger's.
constexpr char kClassroomOrigin[] = "zarn://classroom";

using Clock = std::chrono::steady_clock;

// Everything below is held under g_log_lock, while a line is written and
// while the file is closed.
std::mutex g_log_lock;
std::unique_ptr<platform::base::RotatingLogFile> g_log;
// Console lines kept and dropped in the current minute, per kind of source.
struct ConsoleRate {
  const int per_minute;
  const char* const whose;
  Clock::time_point window_start;
  int lines = 0;
  int dropped = 0;
};
ConsoleRate g_classroom_rate{kClassroomConsoleLinesPerMinute, "classroom pages", {}};
ConsoleRate g_other_rate{kOtherConsoleLinesPerMinute, "other pages", {}};
QtMessageHandler g_previous_handler = nullptr;

const char* LevelName(QtMsgType type) {
  switch (type) {
    case QtDebugMsg:
      return "VERBOSE";
    case QtInfoMsg:
      return "INFO";
    case QtWarningMsg:
      return "WARNING";
    case QtCriticalMsg:
      return "ERROR";
    case QtFatalMsg:
      return "FATAL";
  }
  return "INFO";
}

void WriteLine(const std::string& line) {
  if (g_log)
    g_log->WriteLine(line);
}

std::string Stamp() {
  char stamp[32] = "";
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local))
    std::strftime(stamp, sizeof(stamp), "%m%d/%H%M%S", &local);
  return stamp;
}

// At most kRuntimeLogMessageBytes of |text|, not ending inside a UTF-8
// character.
std::string Cut(const std::string& text) {
  if (text.size() <= kRuntimeLogMessageBytes)
    return text;
  std::size_t end = kRuntimeLogMessageBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
    --end;
  return text.substr(0, end) + " [cut " + std::to_string(text.size() - end) + " bytes]";
}

bool IsConsole(const QMessageLogContext& context) {
  return context.category && std::string(context.category) == "js";
}

// Whether a console line counted by |rate| may be written now; also writes
// the line that counts those dropped in the minute that has just ended.
bool TakeConsoleLine(ConsoleRate* rate, Clock::time_point now) {
  if (now - rate->window_start >= std::chrono::minutes(1)) {
    if (rate->dropped > 0) {
      WriteLine("[" + Stamp() + ":WARNING:js] " + std::to_string(rate->dropped) +
                " console lines of " + rate->whose + " dropped");
    }
    rate->window_start = now;
    rate->lines = 0;
    rate->dropped = 0;
  }
  if (rate->lines >= rate->per_minute) {
    ++rate->dropped;
    return false;
  }
  ++rate->lines;
  return true;
}

void StartRate(ConsoleRate* rate) {
  rate->window_start = Clock::now();
  rate->lines = 0;
  rate->dropped = 0;
}

void HandleMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  bool accepted = true;
  std::string text = message.toStdString();
  const bool cut = text.size() > kRuntimeLogMessageBytes;
  text = Cut(text);
  {
    std::lock_guard<std::mutex> hold(g_log_lock);
    // The console's source is the URL of the script (or document) that
    // wrote, as that script names itself.
    const std::string source = context.file ? context.file : "";
    const std::size_t origin = sizeof(kClassroomOrigin) - 1;
    const bool classroom = source.compare(0, origin, kClassroomOrigin) == 0 &&
                           (source.size() == origin || source[origin] == '/');
    accepted = !IsConsole(context) ||
               TakeConsoleLine(classroom ? &g_classroom_rate : &g_other_rate, Clock::now());
    if (accepted) {
      WriteLine("[" + Stamp() + ":" + LevelName(type) + ":" +
                (context.category ? context.category : "default") + "] " + text);
    }
  }
  // The handler before (standard error) gets the same bounded lines: it may
  // be a file too.
  if (g_previous_handler && accepted)
    g_previous_handler(type, context, cut ? QString::fromStdString(text) : message);
}

}  // namespace

RuntimeLogFile::RuntimeLogFile(const std::string& path) {
  if (path.empty())
    return;
  std::lock_guard<std::mutex> hold(g_log_lock);
  if (g_log)
    return;
  // Own file only (no link followed, nobody else may read a page's console),
  // turned over by the tree's one rotating log.
  g_log = platform::base::RotatingLogFile::Open(
      path, platform::base::LogFileBound{kRuntimeLogFileBytes, kRuntimeLogBackupFiles,
                                         kRuntimeLogMessageBytes + kRuntimeLogPrefixBytes});
  if (!g_log)
    return;
  open_ = true;
  StartRate(&g_classroom_rate);
  StartRate(&g_other_rate);
  g_previous_handler = qInstallMessageHandler(&HandleMessage);
}

RuntimeLogFile::~RuntimeLogFile() {
  if (!open_)
    return;
  qInstallMessageHandler(g_previous_handler);
  std::lock_guard<std::mutex> hold(g_log_lock);
  g_log.reset();
}

}  // namespace cef
}  // namespace platform
