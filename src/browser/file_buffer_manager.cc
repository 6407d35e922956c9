#include "src/browser/file_buffer_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "src/logging/logging.h"

namespace Corvane {
namespace custom_scheme {

FileBufferManager::~FileBufferManager() {
  Clear();
}

int64_t FileBufferManager::Reset(const std::string& path, int64_t start) {
  return Reset(open(path.c_str(), O_RDONLY | O_CLOEXEC), path, start);
}

int64_t FileBufferManager::Reset(int fd, const std::string& path, int64_t start) {
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0) {
    const int error = errno;
    LOG(ERROR) << "[FileBufferManager::Reset] Reset failed,"
                       << " file_full_path_ = " << path << ", error_code = " << error
                       << ", msg = " << std::strerror(error);
    Clear();
    if (fd >= 0)
      close(fd);
    return -1;
  }
  return Reset(fd, path, start, info.st_size);
}

int64_t FileBufferManager::Reset(int fd, const std::string& path, int64_t start, int64_t size) {
  Clear();
  path_ = path;
  fd_ = fd;
  file_size_ = size;
  if (fd_ < 0 || start < 0 || start >= file_size_) {
    Clear();
    return -1;
  }
  // Nothing is read yet: the first ask reads what it needs, a small one only
  // the first piece.
  file_offset_ = start;
  first_piece_ = true;
  return file_size_ - start;
}

size_t FileBufferManager::GetBuffer(char* destination, size_t wanted) {
  if (fd_ < 0) {
    LOG(ERROR) << "[FileBufferManager::GetBuffer] GetBuffer failed, no file is open";
    return 0;
  }
  if (read_position_ >= loaded_ && file_offset_ < file_size_) {
    if (wanted >= kDirectReadMinimum)
      return ReadDirect(destination, wanted);
    Refill();
  }
  if (read_position_ >= loaded_)
    return 0;
  const size_t n = std::min(loaded_ - read_position_, wanted);
  std::memcpy(destination, buffer_.get() + read_position_, n);
  read_position_ += n;
  return n;
}

// Called once everything loaded has been handed out, so nothing is kept back.
size_t FileBufferManager::ReadDirect(char* destination, size_t wanted) {
  first_piece_ = false;
  const size_t length = static_cast<size_t>(
      std::min(file_size_ - file_offset_, static_cast<int64_t>(wanted)));
  size_t read = 0;
  if (!ReadAt(destination, length, file_offset_, &read))
    read = 0;
  file_offset_ += static_cast<int64_t>(read);
  // As for a refill: a file that shrank or failed to read ends the response.
  if (read < length)
    file_size_ = file_offset_;
  return read;
}

// Called once everything loaded has been handed out, so nothing is kept back.
void FileBufferManager::Refill() {
  const size_t wanted = static_cast<size_t>(
      std::min(file_size_ - file_offset_, first_piece_ ? kFirstPieceSize : kBufferLimit));
  first_piece_ = false;
  if (capacity_ < wanted) {
    buffer_.reset(new char[wanted]);
    capacity_ = wanted;
  }
  size_t read = 0;
  if (!ReadAt(buffer_.get(), wanted, file_offset_, &read))
    read = 0;
  file_offset_ += static_cast<int64_t>(read);
  read_position_ = 0;
  loaded_ = read;
  // A file that shrank while served, or failed to read, ends the response
  // rather than looping.
  if (read < wanted)
    file_size_ = file_offset_;
}

bool FileBufferManager::ReadAt(char* destination, size_t length, int64_t offset, size_t* read) {
  *read = 0;
  while (*read < length) {
    ssize_t got = pread(fd_, destination + *read, length - *read, offset + *read);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0) {
      int error = errno;
      LOG(ERROR) << "[FileBufferManager::Reset] Reset failed,"
                         << " file_full_path_ = " << path_ << ", error_code = " << error
                         << ", msg = " << std::strerror(error);
      return false;
    }
    if (got == 0)
      break;
    *read += static_cast<size_t>(got);
  }
  return true;
}

void FileBufferManager::Clear() {
  path_.clear();
  if (fd_ >= 0)
    close(fd_);
  fd_ = -1;
  buffer_.reset();
  capacity_ = 0;
  loaded_ = 0;
  read_position_ = 0;
  file_size_ = 0;
  file_offset_ = 0;
  first_piece_ = false;
}

}  // namespace custom_scheme
}  // namespace Corvane
