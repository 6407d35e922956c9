#include "platform/base/whole_file.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

namespace platform {
namespace base {

bool ReadWholeFile(const std::string& path, std::string* contents) {
  contents->clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  char buffer[64 * 1024];
  bool ok = true;
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof(buffer));
    if (got > 0) {
      contents->append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR)
      continue;
    ok = got == 0;  // a read error (a folder, an I/O error) is not an empty file
    break;
  }
  ::close(fd);
  if (!ok)
    contents->clear();
  return ok;
}

bool ReadAllAt(int fd, uint64_t offset, size_t length, void* out) {
  char* to = static_cast<char*>(out);
  while (length > 0) {
    const ssize_t got = pread(fd, to, length, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      return false;
    to += got;
    offset += static_cast<uint64_t>(got);
    length -= static_cast<size_t>(got);
  }
  return true;
}

}  // namespace base
}  // namespace platform
