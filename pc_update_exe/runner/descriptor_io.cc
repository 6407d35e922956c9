/*
 * Reads from an open descriptor until the wanted size, the file's end or an error, and flushes
 * folders with fsync.
 */
#include "pc_update_exe/runner/descriptor_io.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

namespace runner {

std::string ReadFromStart(int fd, size_t size) {
  std::string contents(size, '\0');
  size_t done = 0;
  while (done < contents.size()) {
    ssize_t got = pread(fd, &contents[done], contents.size() - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      break;
    done += static_cast<size_t>(got);
  }
  // Cuts off the unfilled zero bytes: a 10-byte file read with |size| 64 gives 10 bytes.
  contents.resize(done);
  return contents;
}

int FlushFolder(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return errno;
  // errno is taken before close, which could change it.
  const int error = fsync(fd) != 0 ? errno : 0;
  close(fd);
  return error;
}

}  // namespace runner
