/*
 * Reads the start of a file in a loop, since one read may return fewer bytes than asked.
 */
#include "platform/base/file_head.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

namespace platform {
namespace base {

bool ReadFileHead(const std::string& path, std::size_t max_bytes, std::string* head) {
  head->clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  head->resize(max_bytes);
  std::size_t got = 0;
  bool ok = true;
  while (got < max_bytes) {
    const ssize_t n = ::read(fd, &(*head)[got], max_bytes - got);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      ok = false;
    if (n <= 0)
      break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // Cuts the unfilled tail; after a failed read, the bytes already read are dropped too.
  head->resize(ok ? got : 0);
  return ok;
}

}  // namespace base
}  // namespace platform
