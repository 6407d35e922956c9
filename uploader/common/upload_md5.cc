/*
 * Computes MD5 digests as hex text. FileMd5 reads in 8 KiB pieces, so memory use does not grow
 * with the file, and returns a digest only if the bytes read add up to the size found at the
 * start.
 */
#include "uploader/common/upload_md5.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base/md5.h"

namespace upload {

std::string StringMd5(const std::string& text) {
  if (text.empty())
    return std::string();
  return platform::base::Md5Hex(text);
}

std::string FileMd5(const std::string& path, bool* read_error) {
  *read_error = false;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return std::string();
  off_t size = lseek(fd, 0, SEEK_END);
  if (size < 0 || lseek(fd, 0, SEEK_SET) != 0) {
    close(fd);
    *read_error = true;
    return std::string();
  }
  platform::base::Md5Builder md5;
  char buffer[8192];
  off_t total = 0;
  for (;;) {
    ssize_t got = read(fd, buffer, sizeof(buffer));
    // A signal can interrupt a read before it delivers data; the read is simply repeated.
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0) {
      if (got < 0)
        total = -1;
      break;
    }
    md5.Update(buffer, static_cast<size_t>(got));
    total += got;
  }
  close(fd);
  platform::base::Md5Digest digest = md5.Finish();
  if (total != size) {
    *read_error = true;
    return std::string();
  }
  return platform::base::Md5DigestToHex(digest);
}

}  // namespace upload
