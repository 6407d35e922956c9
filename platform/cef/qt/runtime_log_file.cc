#include "platform/cef/qt/runtime_log_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>
#include <cerrno>
#include <ctime>
#include <string>

#include <QString>
#include <QtGlobal>

namespace platform {
namespace cef {

namespace {

// Held while a line is written and while the file is closed, so that no
// thread writes to a descriptor number the process has since reused.
std::mutex g_log_lock;
int g_log_fd = -1;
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

// One write per line, so that lines of several threads never interleave in an
// O_APPEND file; a short write (full disk) ends the line there.
void WriteWhole(int fd, const std::string& line) {
  size_t done = 0;
  while (done < line.size()) {
    const ssize_t wrote = write(fd, line.data() + done, line.size() - done);
    if (wrote < 0 && errno == EINTR)
      continue;
    if (wrote <= 0)
      return;
    done += static_cast<size_t>(wrote);
  }
}

void HandleMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  {
    std::lock_guard<std::mutex> hold(g_log_lock);
    char stamp[32] = "";
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local))
      std::strftime(stamp, sizeof(stamp), "%m%d/%H%M%S", &local);
    std::string line = std::string("[") + stamp + ":" + LevelName(type) + ":" +
                       (context.category ? context.category : "default") + "] " +
                       message.toStdString() + "\n";
    if (g_log_fd >= 0)
      WriteWhole(g_log_fd, line);
  }
  if (g_previous_handler)
    g_previous_handler(type, context, message);
}

}  // namespace

RuntimeLogFile::RuntimeLogFile(const std::string& path) {
  if (path.empty())
    return;
  std::lock_guard<std::mutex> hold(g_log_lock);
  if (g_log_fd >= 0)
    return;
  fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0)
    return;
  g_log_fd = fd_;
  g_previous_handler = qInstallMessageHandler(&HandleMessage);
}

RuntimeLogFile::~RuntimeLogFile() {
  if (fd_ < 0)
    return;
  qInstallMessageHandler(g_previous_handler);
  std::lock_guard<std::mutex> hold(g_log_lock);
  g_log_fd = -1;
  close(fd_);
}

}  // namespace cef
}  // namespace platform
