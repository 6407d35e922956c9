#include "installer/sorbel/trace_log.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>

#include "platform/base/rotating_log.h"
#include "platform/base/uuid.h"
#include "platform/os/folders.h"

namespace sorbel {
namespace {

constexpr size_t kMessageLimit = 8192;
// A load of the module traces a few lines per script call; 1 MiB holds an
// install many times over. A script that calls in a loop turns the file over
// (one older copy) instead of filling the temporary folder.
constexpr size_t kTraceFileBytes = 1u << 20;
constexpr size_t kTraceRotatedFiles = 1;

struct TraceFile {
  std::mutex lock;
  bool tried = false;
  std::unique_ptr<platform::base::RotatingLogFile> file;
  std::string path;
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
  const int written = std::vsnprintf(message, sizeof(message), format, arguments);
  va_end(arguments);
  if (written < 0)
    return;
  const size_t length = std::min(static_cast<size_t>(written), sizeof(message) - 3);

  TraceFile& file = File();
  std::lock_guard<std::mutex> hold(file.lock);
  if (!file.tried) {
    file.tried = true;
    // A random name, and the shared log file takes only this user's own regular file: nothing
    // planted in the shared temporary folder can take the file's place.
    file.path = platform::os::GetTempFolderPath() + "qeb_install_log_" +
                platform::base::NewUuidV4() + ".log";
    file.file = platform::base::RotatingLogFile::Open(
        file.path, platform::base::LogFileBound{kTraceFileBytes, kTraceRotatedFiles, kMessageLimit},
        "\r\n");
    if (!file.file)
      file.path.clear();
  }
  if (file.file)
    file.file->WriteLine(std::string(message, length));
}

std::string TraceLogPath() {
  TraceFile& file = File();
  std::lock_guard<std::mutex> hold(file.lock);
  return file.path;
}

}  // namespace sorbel
