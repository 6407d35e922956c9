#include "platform/base/whole_file.h"

#include <dirent.h>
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
#include <mutex>
#include <unordered_set>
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
// turns another writer keeps winning, and this one is refused as busy. The same bound holds for
// a fresh temporary name that a sweep of leftovers took between its making and its lock.
constexpr int kFixedOpenTurns = 4;

// "<name>.~XXXXXX.part": the characters after the name.
constexpr char kUniqueMark[] = ".~";
constexpr char kUniqueSuffix[] = ".part";
constexpr size_t kUniqueRandomBytes = 6;  // what mkostemps fills in
constexpr size_t kUniqueTail = 2 + kUniqueRandomBytes + 5;
// The hexadecimal digits of a name's digest that a cut fixed name carries: 64 bits keep apart
// every pair of targets one folder will ever hold.
constexpr size_t kDigestDigits = 16;
// How deep RemoveWholeFileLeftovers goes below its folder: deeper than any store the client keeps,
// and a bound on a walk through folders a page made.
constexpr int kMaxSweepDepth = 32;

// The folders this process has swept on a write: what a killed process left there is gone, and
// a later write there skips the walk, which costs as much as the folder has entries. Past this
// many folders (far more than one run writes to) the record starts afresh.
constexpr size_t kMaxSweptFolders = 4096;

void (*g_before_lock_hook)(void*) = nullptr;
void* g_before_lock_data = nullptr;
void (*g_step_hook)(WholeFileWriter::Step, void*) = nullptr;
void* g_step_data = nullptr;

void Reached(WholeFileWriter::Step step) {
  if (g_step_hook)
    g_step_hook(step, g_step_data);
}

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

// |name| cut to at most |room| bytes, never inside a UTF-8 character.
std::string Cut(const std::string& name, size_t room) {
  if (name.size() <= room)
    return name;
  size_t cut = room;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
    --cut;
  return name.substr(0, cut);
}

// The folder part of |path| with its '/' ("" for a bare name), and the last name.
void SplitPath(const std::string& path, std::string* folder, std::string* name) {
  const size_t slash = path.rfind('/');
  *folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  *name = slash == std::string::npos ? path : path.substr(slash + 1);
}

// Removes |name| in |folder_fd| when it is a regular file no writer holds. True when removed.
bool RemoveIfLeftover(int folder_fd, const char* name) {
  const int fd = openat(folder_fd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0)
    return false;
  bool removed = false;
  struct stat opened {};
  struct stat named {};
  // The lock proves no writer has it open; the second look proves the name still stands for the
  // file locked (a writer may have renamed it into place meanwhile).
  if (fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
      fstatat(folder_fd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      named.st_dev == opened.st_dev && named.st_ino == opened.st_ino) {
    removed = unlinkat(folder_fd, name, 0) == 0;
  }
  close(fd);
  return removed;
}

// Where the temporary files of a writer of |path| go, and the beginning of their names: the
// target's name cut so that the whole temporary name fits one entry.
std::string UniqueBase(const std::string& path, const std::string& temporary_folder) {
  std::string folder, name;
  SplitPath(path, &folder, &name);
  if (!temporary_folder.empty())
    folder = temporary_folder.back() == '/' ? temporary_folder : temporary_folder + "/";
  return folder + Cut(name, kMaxFileNameBytes - kUniqueTail);
}

std::string UniqueTemplate(const std::string& base) {
  return base + kUniqueMark + std::string(kUniqueRandomBytes, 'X') + kUniqueSuffix;
}

std::string FolderOf(const std::string& base) {
  const size_t slash = base.rfind('/');
  return slash == std::string::npos ? std::string() : base.substr(0, slash + 1);
}

// Sweeps |folder| unless this process already did.
void SweepOnce(const std::string& folder) {
  // Freed with the library: a plug-in that holds this code is unloaded, and what it kept goes.
  static std::mutex lock;
  static std::unordered_set<std::string> swept;
  {
    std::lock_guard<std::mutex> hold(lock);
    if (!swept.insert(folder).second)
      return;
    if (swept.size() > kMaxSweptFolders) {
      swept.clear();
      swept.insert(folder);
    }
  }
  RemoveWholeFileLeftovers(folder);
}

int Sweep(int folder_fd, bool below, int depth) {
  DIR* listing = fdopendir(folder_fd);
  if (!listing) {
    close(folder_fd);
    return 0;
  }
  int removed = 0;
  while (struct dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..")
      continue;
    if (IsWholeFileTemporaryName(name)) {
      removed += RemoveIfLeftover(dirfd(listing), entry->d_name) ? 1 : 0;
      continue;
    }
    if (!below || depth >= kMaxSweepDepth)
      continue;
    if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN)
      continue;
    const int child =
        openat(dirfd(listing), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child >= 0)
      removed += Sweep(child, below, depth + 1);
  }
  closedir(listing);
  return removed;
}

}  // namespace

bool IsSuccessStatus(long status) {
  return status >= 200 && status <= 299;
}

bool IsWholeFileTemporaryName(const std::string& name) {
  if (name.size() <= kUniqueTail)
    return false;
  const size_t tail = name.size() - kUniqueTail;
  if (name.compare(tail, 2, kUniqueMark) != 0 ||
      name.compare(name.size() - 5, 5, kUniqueSuffix) != 0)
    return false;
  for (size_t i = tail + 2; i < tail + 2 + kUniqueRandomBytes; ++i) {
    if (!std::isalnum(static_cast<unsigned char>(name[i])))
      return false;
  }
  return true;
}

int RemoveWholeFileLeftovers(const std::string& folder, bool below) {
  const int fd = open(folder.empty() ? "." : folder.c_str(),
                      O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return 0;
  return Sweep(fd, below, 0);
}

std::string FixedTemporaryPath(const std::string& path, const std::string& fixed_suffix) {
  std::string folder, name;
  SplitPath(path, &folder, &name);
  if (name.size() + fixed_suffix.size() <= kMaxFileNameBytes)
    return path + fixed_suffix;
  const size_t room = kMaxFileNameBytes - std::min(kMaxFileNameBytes, fixed_suffix.size() +
                                                                          1 + kDigestDigits);
  return folder + Cut(name, room) + "." + Md5Hex(name).substr(0, kDigestDigits) + fixed_suffix;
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
  error_number_ = 0;
  // Only a file is replaced: the rename would put the bytes in the place of a device, a link or
  // a folder's entry instead of writing into what the name stands for.
  struct stat present {};
  if (lstat(path_.c_str(), &present) == 0 && !S_ISREG(present.st_mode)) {
    Fail(S_ISDIR(present.st_mode) ? EISDIR : EEXIST);
    return kWholeFileOpenFailed;
  }
  const int result = suffix_.empty() ? OpenUnique() : OpenFixed();
  if (result == kWholeFileOk)
    Reached(kStepOpened);
  return result;
}

bool WholeFileWriter::Adopt(int fd, const std::string& temporary) {
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 || !SameFile(fd, temporary)) {
    close(fd);
    return false;
  }
  const int lock_fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (lock_fd < 0) {
    Fail(errno);
    unlink(temporary.c_str());
    close(fd);
    return false;
  }
  fd_ = fd;
  lock_fd_ = lock_fd;
  temporary_ = temporary;
  return true;
}

int WholeFileWriter::OpenUnique() {
  const std::string base = UniqueBase(path_, temporary_folder_);
  // A killed writer's file in this folder goes with the next write there.
  SweepOnce(FolderOf(base));
  for (int turn = 0; turn < kFixedOpenTurns; ++turn) {
    std::string temporary = UniqueTemplate(base);
    const int fd = mkostemps(&temporary[0], 5, O_CLOEXEC);
    if (fd < 0) {
      Fail(errno);
      return kWholeFileOpenFailed;
    }
    fchmod(fd, mode_);
    // Locked, so that a sweep of leftovers in another process passes it by.
    if (Adopt(fd, temporary))
      return kWholeFileOk;
    if (error_number_ != 0)
      return kWholeFileOpenFailed;
  }
  return kWholeFileBusy;
}

int WholeFileWriter::OpenFixed() {
  const std::string temporary = FixedTemporaryPath(path_, suffix_);
  for (int turn = 0; turn < kFixedOpenTurns; ++turn) {
    // The name is a temporary one of this writer's: whatever else stands there (a link, a pipe,
    // a second name of another file, put there by whoever can write to the folder) is never
    // written through nor waited on. Only the name goes, and the file is made anew.
    const int fd =
        open(temporary.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, mode_);
    if (fd < 0) {
      if ((errno == ELOOP || errno == ENXIO) && unlink(temporary.c_str()) == 0)
        continue;
      // A folder there is someone's (it may hold files): it stays, and this writer takes a
      // fresh name of its own rather than never writing the target again.
      if (errno == EISDIR)
        return OpenUnique();
      Fail(errno);
      return kWholeFileOpenFailed;
    }
    struct stat opened {};
    if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_nlink > 1) {
      const bool planted = SameFile(fd, temporary);
      close(fd);
      if (planted && unlink(temporary.c_str()) == 0)
        continue;
      Fail(EEXIST);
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
    const int lock_fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (lock_fd < 0 || ftruncate(fd, 0) != 0) {
      Fail(errno);
      if (lock_fd >= 0)
        close(lock_fd);
      close(fd);
      return kWholeFileOpenFailed;
    }
    fd_ = fd;
    lock_fd_ = lock_fd;
    temporary_ = temporary;
    return kWholeFileOk;
  }
  return kWholeFileBusy;
}

bool WholeFileWriter::Write(const void* data, size_t size) {
  if (fd_ < 0 || write_failed_)
    return false;
  if (!WriteAll(fd_, data, size)) {
    Fail(errno != 0 ? errno : EIO);
    write_failed_ = true;
    return false;
  }
  written_ += static_cast<int64_t>(size);
  Reached(kStepWritten);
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
  } else if (check.sync && fsync(fd_) != 0) {
    // The disk may refuse the bytes only when they are flushed.
    Fail(errno);
    result = kWholeFileWriteFailed;
  } else if (!check.md5.empty()) {
    Md5Digest digest;
    if (!Md5OfFile(temporary_, &digest))
      result = kWholeFileWriteFailed;
    else if (Md5DigestToHex(digest) != Lower(check.md5))
      result = kWholeFileWrongDigest;
  }
  if (result != kWholeFileOk) {
    Abandon();
    return result;
  }
  Reached(kStepSynced);
  return result;
}

int WholeFileWriter::Commit(const WholeFileCheck& check) {
  int result = Verify(check);
  if (result != kWholeFileOk)
    return result;
  // The close is checked before the file takes the name: once renamed, the old copy is gone,
  // and a close that failed then would leave neither.
  const int closed = close(fd_);
  fd_ = -1;
  if (closed != 0) {
    Fail(errno);
    Abandon();
    return kWholeFileWriteFailed;
  }
  Reached(kStepClosed);
  // Renamed while the lock is held (on the second descriptor), so that another writer of a fixed
  // name never opens (and empties) this file once it is done with, and no sweep takes it.
  if (rename(temporary_.c_str(), path_.c_str()) != 0) {
    Fail(errno);
    Abandon();
    return kWholeFileRenameFailed;
  }
  Reached(kStepRenamed);
  close(lock_fd_);
  lock_fd_ = -1;
  temporary_.clear();
  return kWholeFileOk;
}

void WholeFileWriter::SetBeforeLockHookForTesting(void (*hook)(void*), void* data) {
  g_before_lock_hook = hook;
  g_before_lock_data = data;
}

void WholeFileWriter::SetStepHookForTesting(void (*hook)(Step, void*), void* data) {
  g_step_hook = hook;
  g_step_data = data;
}

void WholeFileWriter::Abandon() {
  if (fd_ < 0 && lock_fd_ < 0)
    return;
  // Removed while still locked: a sweep never sees it unlocked under the name.
  unlink(temporary_.c_str());
  if (fd_ >= 0)
    close(fd_);
  if (lock_fd_ >= 0)
    close(lock_fd_);
  fd_ = -1;
  lock_fd_ = -1;
  temporary_.clear();
}

int WriteWholeFile(const std::string& path,
                   const std::string& contents,
                   mode_t mode,
                   int* error_number) {
  WholeFileWriter writer(path);
  writer.SetMode(mode);
  int result = writer.Open();
  if (result == kWholeFileOk) {
    writer.Write(contents.data(), contents.size());
    WholeFileCheck check;
    check.length = static_cast<int64_t>(contents.size());
    result = writer.Commit(check);
  }
  if (error_number)
    *error_number = result == kWholeFileOk ? 0 : writer.error_number();
  return result;
}

int MakeLockedTemporaryFile(const std::string& path, std::string* temporary, mode_t mode) {
  const std::string base = UniqueBase(path, std::string());
  SweepOnce(FolderOf(base));
  for (int turn = 0; turn < kFixedOpenTurns; ++turn) {
    std::string name = UniqueTemplate(base);
    const int made = mkostemps(&name[0], 5, O_CLOEXEC);
    if (made < 0)
      return -1;
    fchmod(made, mode);
    // A read-only descriptor holds the lock, so that nothing is open for writing until the
    // caller opens the name with bytes to write.
    const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    close(made);
    if (fd < 0) {
      unlink(name.c_str());
      return -1;
    }
    // A sweep that got to the name first removes it.
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && SameFile(fd, name)) {
      *temporary = name;
      return fd;
    }
    close(fd);
  }
  return -1;
}

int MoveWithoutReplacing(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return 0;
  if (errno != EINVAL && errno != ENOSYS)
    return errno;
  struct stat moved {};
  if (lstat(from.c_str(), &moved) != 0)
    return errno;
  if (S_ISDIR(moved.st_mode)) {
    // A folder has no second name: the name is looked at, then taken.
    struct stat taken {};
    if (lstat(to.c_str(), &taken) == 0)
      return EEXIST;
    return rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  }
  if (link(from.c_str(), to.c_str()) != 0)
    return errno;
  if (unlink(from.c_str()) != 0) {
    const int error = errno;
    unlink(to.c_str());
    return error;
  }
  return 0;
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
