#include "installer/sorbel/trace_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "platform/base/uuid.h"
#include "platform/os/folders.h"

namespace sorbel {
namespace {

constexpr size_t kMessageLimit = 8192;

struct TraceFile {
  std::mutex lock;
  bool tried = false;
  int fd = -1;
  std::string path;
  ~TraceFile() {
    if (fd >= 0)
      close(fd);
  }
};

TraceFile& File() {
  static TraceFile file;
  return file;
}

}  // namespace

void Trace(const char* format, ...) {
  char message[kMessageLimit];
  va_list arguments;
  va_start(arguments, format);
  const int written = std::vsnprintf(message, sizeof(message) - 2, format, arguments);
  va_end(arguments);
  if (written < 0)
    return;
  size_t length = std::min(static_cast<size_t>(written), sizeof(message) - 3);
  message[length++] = '\r';
  message[length++] = '\n';

  TraceFile& file = File();
  std::lock_guard<std::mutex> hold(file.lock);
  if (!file.tried) {
    file.tried = true;
    // A random name, created exclusively: nothing planted in the shared temporary folder can
    // take the file's place.
    file.path = platform::os::GetTempFolderPath() + "qeb_install_log_" +
                platform::base::NewUuidV4() + ".log";
    file.fd = open(file.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file.fd < 0)
      file.path.clear();
  }
  if (file.fd >= 0 && write(file.fd, message, length) < 0)
    return;
}

std::string TraceLogPath() {
  TraceFile& file = File();
  std::lock_guard<std::mutex> hold(file.lock);
  return file.path;
}

}  // namespace sorbel
