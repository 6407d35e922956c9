#include "platform/base/whole_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/base/md5.h"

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

bool WriteAll(int fd, const void* data, size_t size) {
  const char* from = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, from, size);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    from += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

namespace {

// A writer that finds its fixed temporary name replaced under it (another writer renamed it into
// place or removed it between its open and its lock) opens the name again; beyond this many
// turns another writer keeps winning, and this one is refused as busy.
constexpr int kFixedOpenTurns = 4;

void (*g_before_lock_hook)(void*) = nullptr;
void* g_before_lock_data = nullptr;

bool SameFile(int fd, const std::string& path) {
  struct stat open_file {};
  struct stat named {};
  return fstat(fd, &open_file) == 0 && lstat(path.c_str(), &named) == 0 &&
         open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

bool IsSuccessStatus(long status) {
  return status >= 200 && status <= 299;
}

WholeFileWriter::WholeFileWriter(std::string path, std::string fixed_suffix)
    : path_(std::move(path)), suffix_(std::move(fixed_suffix)) {}

WholeFileWriter::~WholeFileWriter() {
  Abandon();
}

int WholeFileWriter::Open() {
  Abandon();
  write_failed_ = false;
  written_ = 0;
  // Only a file is replaced: the rename would put the bytes in the place of a device, a link or
  // a folder's entry instead of writing into what the name stands for.
  struct stat present {};
  if (lstat(path_.c_str(), &present) == 0 && !S_ISREG(present.st_mode))
    return kWholeFileOpenFailed;
  if (!suffix_.empty())
    return OpenFixed();
  std::string temporary = path_ + ".XXXXXX.part";
  const int fd = mkostemps(&temporary[0], 5, O_CLOEXEC);
  if (fd < 0)
    return kWholeFileOpenFailed;
  fchmod(fd, 0644);
  fd_ = fd;
  temporary_ = temporary;
  return kWholeFileOk;
}

int WholeFileWriter::OpenFixed() {
  const std::string temporary = path_ + suffix_;
  for (int turn = 0; turn < kFixedOpenTurns; ++turn) {
    // The name is a temporary one of this writer's: whatever else stands there (a link, a pipe,
    // a second name of another file, put there by whoever can write to the folder) is never
    // written through nor waited on. Only the name goes, and the file is made anew.
    const int fd =
        open(temporary.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (fd < 0) {
      if ((errno == ELOOP || errno == ENXIO) && unlink(temporary.c_str()) == 0)
        continue;
      return kWholeFileOpenFailed;
    }
    struct stat opened {};
    if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_nlink > 1) {
      const bool planted = SameFile(fd, temporary);
      close(fd);
      if (planted && unlink(temporary.c_str()) == 0)
        continue;
      return kWholeFileOpenFailed;
    }
    if (g_before_lock_hook)
      g_before_lock_hook(g_before_lock_data);
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      close(fd);
      return kWholeFileBusy;
    }
    // The lock is taken on what was opened: when another writer has meanwhile renamed that file
    // into place (or removed it), emptying it would destroy a finished file. Only the file that
    // still stands at the temporary name is ours to empty.
    if (!SameFile(fd, temporary)) {
      close(fd);
      continue;
    }
    if (ftruncate(fd, 0) != 0) {
      close(fd);
      return kWholeFileOpenFailed;
    }
    fd_ = fd;
    temporary_ = temporary;
    return kWholeFileOk;
  }
  return kWholeFileBusy;
}

bool WholeFileWriter::Write(const void* data, size_t size) {
  if (fd_ < 0 || write_failed_)
    return false;
  if (!WriteAll(fd_, data, size)) {
    write_failed_ = true;
    return false;
  }
  written_ += static_cast<int64_t>(size);
  return true;
}

int WholeFileWriter::Verify(const WholeFileCheck& check) {
  if (fd_ < 0)
    return kWholeFileNotOpen;
  int result = kWholeFileOk;
  if (write_failed_) {
    result = kWholeFileWriteFailed;
  } else if (check.status != 0 && !IsSuccessStatus(check.status)) {
    result = kWholeFileBadStatus;
  } else if (check.length >= 0 && check.length != written_) {
    result = kWholeFileWrongLength;
  } else if (fsync(fd_) != 0) {
    // The disk may refuse the bytes only when they are flushed.
    result = kWholeFileWriteFailed;
  } else if (!check.md5.empty()) {
    Md5Digest digest;
    if (!Md5OfFile(temporary_, &digest))
      result = kWholeFileWriteFailed;
    else if (Md5DigestToHex(digest) != Lower(check.md5))
      result = kWholeFileWrongDigest;
  }
  if (result != kWholeFileOk)
    Abandon();
  return result;
}

int WholeFileWriter::Commit(const WholeFileCheck& check) {
  int result = Verify(check);
  if (result != kWholeFileOk)
    return result;
  // Renamed while a fixed name's lock is held, so that another writer never opens (and empties)
  // this file once it is done with.
  if (rename(temporary_.c_str(), path_.c_str()) != 0) {
    Abandon();
    return kWholeFileRenameFailed;
  }
  if (close(fd_) != 0) {
    unlink(path_.c_str());
    result = kWholeFileWriteFailed;
  }
  fd_ = -1;
  temporary_.clear();
  return result;
}

void WholeFileWriter::SetBeforeLockHookForTesting(void (*hook)(void*), void* data) {
  g_before_lock_hook = hook;
  g_before_lock_data = data;
}

void WholeFileWriter::Abandon() {
  if (fd_ < 0)
    return;
  unlink(temporary_.c_str());
  close(fd_);
  fd_ = -1;
  temporary_.clear();
}

int WriteWholeFile(const std::string& path, const std::string& contents) {
  WholeFileWriter writer(path);
  const int opened = writer.Open();
  if (opened != kWholeFileOk)
    return opened;
  writer.Write(contents.data(), contents.size());
  WholeFileCheck check;
  check.length = static_cast<int64_t>(contents.size());
  return writer.Commit(check);
}

int ReplaceFolder(const std::string& fresh, const std::string& target) {
  // One step where the file system allows it: the two names trade places, so there is no moment
  // without a folder at |target|.
  if (renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
    std::error_code ignored;
    std::filesystem::remove_all(fresh, ignored);
    return kWholeFileOk;
  }
  if (errno == ENOENT) {
    // Nothing at the target yet (or |fresh| missing, which the rename then reports).
    return rename(fresh.c_str(), target.c_str()) == 0 ? kWholeFileOk : kWholeFileRenameFailed;
  }
  // A file system without the exchange: the old folder steps aside first and comes back when
  // the new one cannot take its place.
  std::string aside = target + ".old.XXXXXX";
  if (!mkdtemp(&aside[0]))
    return kWholeFileRenameFailed;
  if (rename(target.c_str(), aside.c_str()) != 0) {
    rmdir(aside.c_str());
    return kWholeFileRenameFailed;
  }
  if (rename(fresh.c_str(), target.c_str()) != 0) {
    rename(aside.c_str(), target.c_str());
    return kWholeFileRenameFailed;
  }
  std::error_code ignored;
  std::filesystem::remove_all(aside, ignored);
  return kWholeFileOk;
}

}  // namespace base
}  // namespace platform
