#include "pc_update_exe/runner/install_files.h"

#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "pc_update_exe/runner/descriptor_io.h"
#include "pc_update_exe/runner/staged_file_record.h"
#include "platform/base/md5.h"
#include "platform/base/whole_file.h"

namespace runner {

namespace {

constexpr size_t kCopyBlock = 64 * 1024;
// What a staged name adds to its target's in the record: the dot, six
// letters or digits and the entry's end.
constexpr size_t kStagedEntryExtra = 8;
// Six letters or digits give 62^6 names: another file of the chosen name is
// all but impossible, and a few tries settle it, as mkstemp does with more.
constexpr int kStagedNameTries = 16;
constexpr char kNameLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

std::mutex g_owner_mutex;
FolderOwnerReader& OwnerReader() {
  static FolderOwnerReader* reader = new FolderOwnerReader();
  return *reader;
}

std::mutex g_hook_mutex;
InstallStepHook& Hook() {
  static InstallStepHook* hook = new InstallStepHook();
  return *hook;
}

uid_t OwnerOf(const std::string& path, uid_t real_owner) {
  std::lock_guard<std::mutex> lock(g_owner_mutex);
  return OwnerReader() ? OwnerReader()(path, real_owner) : real_owner;
}

// Whether the program headers of an ELF file name a program interpreter.
template <typename Ehdr, typename Phdr>
bool IsElfProgram(int fd) {
  Ehdr header;
  if (!platform::base::ReadAllAt(fd, 0, sizeof(header), &header))
    return false;
  if (header.e_type == ET_EXEC)
    return true;
  if (header.e_type != ET_DYN || header.e_phentsize != sizeof(Phdr))
    return false;
  // A bound on what a damaged header can make this read.
  const unsigned count = header.e_phnum < 4096 ? header.e_phnum : 4096;
  for (unsigned i = 0; i < count; ++i) {
    Phdr entry;
    if (!platform::base::ReadAllAt(fd, header.e_phoff + i * sizeof(Phdr), sizeof(entry), &entry))
      return false;
    if (entry.p_type == PT_INTERP)
      return true;
  }
  return false;
}

std::string BaseNameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void StagedCopyStep(const char* step, const std::string& target) {
  RunInstallStepHook((std::string(step) + " " + BaseNameOf(target)).c_str());
}

// Six random letters or digits; false when the system gave no random bytes.
bool RandomSuffix(std::string* suffix) {
  unsigned char bytes[6];
  if (getrandom(bytes, sizeof(bytes), 0) != static_cast<ssize_t>(sizeof(bytes)))
    return false;
  suffix->assign(sizeof(bytes), ' ');
  for (size_t i = 0; i < sizeof(bytes); ++i)
    (*suffix)[i] = kNameLetters[bytes[i] % (sizeof(kNameLetters) - 1)];
  return true;
}

}  // namespace

mode_t InstalledMode(mode_t mode) {
  return mode & 0755;
}

namespace {

// Makes the file of the staged name |path| of |target|, which the record
// holds already: its descriptor, or -errno. A name that is another's file,
// or of which no file was made, leaves the record at once, so that the next
// start never removes it.
int CreateRecordedFile(const std::string& path, const std::string& target) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int error = errno;
    ForgetStagedName(path, true);
    return -error;
  }
  StagedCopyStep("copy-created", target);
  return fd;
}

}  // namespace

int CreateStagedFile(const std::string& target, std::string* staged) {
  for (int attempt = 0; attempt < kStagedNameTries; ++attempt) {
    std::string suffix;
    if (!RandomSuffix(&suffix))
      return -(errno != 0 ? errno : EIO);
    const std::string path = target + "." + suffix;
    // The name is on the disk before the file: a kill at any later point
    // leaves a copy the next start knows as the updater's.
    if (int error = RecordStagedName(path))
      return -error;
    StagedCopyStep("copy-recorded", target);
    int fd = CreateRecordedFile(path, target);
    if (fd == -EEXIST)
      continue;
    if (fd < 0)
      return fd;
    *staged = path;
    return fd;
  }
  return -EEXIST;
}

int PutStagedFile(const std::string& staged, const std::string& target) {
  if (rename(staged.c_str(), target.c_str()) != 0)
    return errno;
  ForgetStagedName(staged, false);
  return 0;
}

void DiscardStagedFile(const std::string& staged) {
  if (staged.empty())
    return;
  // A copy that cannot be removed now (a disk gone read-only after a failed
  // flush) stays in the record, for the next start to remove.
  if (unlink(staged.c_str()) == 0 || errno == ENOENT)
    ForgetStagedName(staged, false);
}

int RenameNoReplace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return 0;
  if (errno != EINVAL)
    return errno;
  if (link(from.c_str(), to.c_str()) == 0)
    return unlink(from.c_str()) == 0 ? 0 : errno;
  if (errno != EPERM)
    return errno;
  // A folder has no second name: it is renamed once the name is seen free
  // (only the user's own programs could take it meanwhile).
  struct stat info;
  if (lstat(to.c_str(), &info) == 0)
    return EEXIST;
  return rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int MoveAsideUnderFreshName(const std::string& path,
                            const std::string& infix,
                            bool record,
                            std::string* moved) {
  for (int attempt = 0; attempt < kStagedNameTries; ++attempt) {
    std::string suffix;
    if (!RandomSuffix(&suffix))
      return errno != 0 ? errno : EIO;
    const std::string aside = path + infix + suffix;
    if (record) {
      if (int error = RecordStagedName(aside))
        return error;
    }
    int error = RenameNoReplace(path, aside);
    if (error == 0) {
      *moved = aside;
      return 0;
    }
    // The name was another's, or nothing was moved: it leaves the record at
    // once, so that the next start never removes it.
    if (record)
      ForgetStagedName(aside, true);
    if (error != EEXIST)
      return error;
  }
  return EEXIST;
}

namespace {

// Flushes the open staged file |fd| to the disk, unless it lies on the file
// system |batch_device| (not null), which a batch flushes as a whole before
// any of its copies takes its name. 0 or an errno value.
int FlushStaged(int fd, const dev_t* batch_device) {
  struct stat info;
  if (batch_device && fstat(fd, &info) == 0 && info.st_dev == *batch_device)
    return 0;
  return fsync(fd) != 0 ? errno : 0;
}

// Gives a staged file that another program wrote |mode| and flushes its
// bytes to the disk, unless a batch of |batch_device| does, as above. 0 or an
// errno value.
int FinishStaged(const std::string& staged, mode_t mode, const dev_t* batch_device) {
  int fd = open(staged.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return errno;
  struct stat info;
  int error = fstat(fd, &info) != 0 ? errno : S_ISREG(info.st_mode) ? 0 : EINVAL;
  if (error == 0 && fchmod(fd, mode) != 0)
    error = errno;
  if (error == 0)
    error = FlushStaged(fd, batch_device);
  if (close(fd) != 0 && error == 0)
    error = errno;
  return error;
}

// StageCheckedCopy, its flush left to a batch of |batch_device| as above;
// |create| makes the staged file as CreateStagedFile does.
int StageCopy(const std::string& source,
              const std::string& target,
              const std::string& expected_md5,
              mode_t mode,
              const dev_t* batch_device,
              const std::function<int(std::string*)>& create,
              std::string* md5,
              std::string* staged) {
  if (md5)
    md5->clear();
  int in = open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0)
    return errno;
  struct stat info;
  const int opened = fstat(in, &info) != 0 ? errno : S_ISREG(info.st_mode) ? 0 : EINVAL;
  if (opened != 0) {
    close(in);
    return opened;
  }
  std::string path;
  int out = create(&path);
  if (out < 0) {
    close(in);
    return -out;
  }
  platform::base::Md5Builder builder;
  std::vector<char> block(kCopyBlock);
  int error = 0;
  for (;;) {
    ssize_t got = read(in, block.data(), block.size());
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0) {
      error = errno;
      break;
    }
    if (got == 0)
      break;
    builder.Update(block.data(), static_cast<size_t>(got));
    if (!WriteAll(out, block.data(), static_cast<size_t>(got))) {
      error = errno != 0 ? errno : EIO;
      break;
    }
  }
  close(in);
  const std::string digest = platform::base::Md5DigestToHex(builder.Finish());
  if (md5)
    *md5 = digest;
  if (error == 0 && !expected_md5.empty() && digest != expected_md5)
    error = kCopyMd5Mismatch;
  if (error == 0 && fchmod(out, mode != 0 ? mode : InstalledMode(info.st_mode)) != 0)
    error = errno;
  // The bytes reach the disk before the copy may take its name: a power cut
  // after the rename must not leave an empty launcher or client.
  if (error == 0)
    error = FlushStaged(out, batch_device);
  if (close(out) != 0 && error == 0)
    error = errno;
  if (error != 0) {
    DiscardStagedFile(path);
    return error;
  }
  if (!batch_device)
    StagedCopyStep("copy-flushed", target);
  *staged = path;
  return 0;
}

}  // namespace

int StageCheckedCopy(const std::string& source,
                     const std::string& target,
                     const std::string& expected_md5,
                     mode_t mode,
                     std::string* md5,
                     std::string* staged) {
  return StageCopy(
      source, target, expected_md5, mode, nullptr,
      [&target](std::string* path) { return CreateStagedFile(target, path); }, md5, staged);
}

int StageContents(const std::string& contents,
                  const std::string& target,
                  mode_t mode,
                  std::string* staged) {
  std::string path;
  int fd = CreateStagedFile(target, &path);
  if (fd < 0)
    return -fd;
  int error = WriteAll(fd, contents.data(), contents.size()) ? 0 : errno != 0 ? errno : EIO;
  if (error == 0 && fchmod(fd, mode) != 0)
    error = errno;
  if (error == 0 && fsync(fd) != 0)
    error = errno;
  if (close(fd) != 0 && error == 0)
    error = errno;
  if (error != 0) {
    DiscardStagedFile(path);
    return error;
  }
  StagedCopyStep("copy-flushed", target);
  *staged = path;
  return 0;
}

int CopyCheckedFile(const std::string& source,
                    const std::string& destination,
                    const std::string& expected_md5,
                    mode_t mode,
                    std::string* md5) {
  std::string staged;
  int error = StageCheckedCopy(source, destination, expected_md5, mode, md5, &staged);
  if (error == 0 && (error = PutStagedFile(staged, destination)) != 0)
    DiscardStagedFile(staged);
  return error;
}

StagedCopyBatch::StagedCopyBatch(const std::string& folder) {
  // Opened before any copy is written: the flush then reports every write
  // the disk failed after this point, also one the system made on its own.
  folder_fd_ = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat info;
  if (folder_fd_ >= 0 && fstat(folder_fd_, &info) == 0) {
    device_ = info.st_dev;
  } else if (folder_fd_ >= 0) {
    close(folder_fd_);
    folder_fd_ = -1;
  }
}

StagedCopyBatch::~StagedCopyBatch() {
  Discard();
  if (folder_fd_ >= 0)
    close(folder_fd_);
}

void StagedCopyBatch::Plan(std::vector<std::string> targets) {
  plan_ = std::move(targets);
  cursor_ = 0;
  used_ = 0;
}

const dev_t* StagedCopyBatch::BatchDevice() const {
  return folder_fd_ >= 0 ? &device_ : nullptr;
}

int StagedCopyBatch::Reserve(const std::string& target) {
  size_t at = cursor_;
  while (at < plan_.size() && plan_[at] != target)
    ++at;
  const size_t first_bytes = target.size() + kStagedEntryExtra;
  if (name_bytes_ + first_bytes > kMaxBatchNameBytes) {
    if (int error = Commit())
      return error;
  }
  if (at == plan_.size()) {
    // Not planned: named on its own when it is made.
    name_bytes_ += first_bytes;
    return 0;
  }
  // Names for it and the planned targets after it, as many as the bound
  // leaves room for, recorded with one flush.
  std::vector<std::string> names;
  size_t bytes = name_bytes_;
  for (size_t i = at; i < plan_.size(); ++i) {
    const size_t entry = plan_[i].size() + kStagedEntryExtra;
    if (!names.empty() && bytes + entry > kMaxBatchNameBytes)
      break;
    std::string suffix;
    if (!RandomSuffix(&suffix))
      return errno != 0 ? errno : EIO;
    names.push_back(plan_[i] + "." + suffix);
    bytes += entry;
  }
  if (int error = RecordStagedNames(names))
    return error;
  RunInstallStepHook("batch-recorded");
  for (size_t i = 0; i < names.size(); ++i)
    reserved_[plan_[at + i]].push_back({at + i, names[i]});
  name_bytes_ = bytes;
  cursor_ = at + names.size();
  return 0;
}

int StagedCopyBatch::CreateFile(const std::string& target, std::string* staged) {
  auto it = reserved_.find(target);
  if (it != reserved_.end() && !it->second.empty()) {
    const Reserved name = it->second.front();
    it->second.pop_front();
    used_ = std::max(used_, name.plan_index + 1);
    const int fd = CreateRecordedFile(name.staged, target);
    // A name that is another's file already: one of its own instead.
    if (fd == -EEXIST)
      return CreateStagedFile(target, staged);
    if (fd >= 0)
      *staged = name.staged;
    return fd;
  }
  return CreateStagedFile(target, staged);
}

int StagedCopyBatch::Copy(const std::string& source,
                          const std::string& target,
                          const std::string& expected_md5,
                          mode_t mode,
                          std::string* md5) {
  if (md5)
    md5->clear();
  if (!HasName(target)) {
    if (int error = Reserve(target))
      return error;
  }
  std::string staged;
  int error = StageCopy(
      source, target, expected_md5, mode, BatchDevice(),
      [this, &target](std::string* path) { return CreateFile(target, path); }, md5, &staged);
  if (error == 0)
    entries_.push_back({staged, target});
  return error;
}

int StagedCopyBatch::CreateStaged(const std::string& target, std::string* staged) {
  if (!HasName(target)) {
    if (int error = Reserve(target))
      return -error;
  }
  return CreateFile(target, staged);
}

int StagedCopyBatch::Add(const std::string& staged, const std::string& target, mode_t mode) {
  if (int error = FinishStaged(staged, mode, BatchDevice())) {
    DiscardStagedFile(staged);
    return error;
  }
  entries_.push_back({staged, target});
  return 0;
}

bool StagedCopyBatch::HasName(const std::string& target) const {
  auto it = reserved_.find(target);
  return it != reserved_.end() && !it->second.empty();
}

int StagedCopyBatch::Commit() {
  int error = 0;
  if (!entries_.empty() && folder_fd_ >= 0 && syncfs(folder_fd_) != 0)
    error = errno;
  if (error == 0 && !entries_.empty())
    RunInstallStepHook("batch-flushed");
  std::vector<std::string> put;
  for (const Entry& entry : entries_) {
    if (error != 0)
      break;
    if (rename(entry.staged.c_str(), entry.target.c_str()) != 0)
      error = errno;
    else
      put.push_back(entry.staged);
  }
  ForgetStagedNames(put, false);
  entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(put.size()));
  Discard();
  return error;
}

void StagedCopyBatch::Discard() {
  std::vector<std::string> gone;
  for (const Entry& entry : entries_) {
    // As DiscardStagedFile: what cannot be removed stays in the record.
    if (unlink(entry.staged.c_str()) == 0 || errno == ENOENT)
      gone.push_back(entry.staged);
  }
  // Names reserved for copies never made: no file has them.
  for (const auto& target : reserved_) {
    for (const Reserved& name : target.second)
      gone.push_back(name.staged);
  }
  ForgetStagedNames(gone, false);
  entries_.clear();
  reserved_.clear();
  name_bytes_ = 0;
  // Planned targets whose names went unused are named anew when they come.
  cursor_ = used_;
}

bool IsProgramFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return false;
  unsigned char ident[EI_NIDENT];
  bool program = false;
  struct stat info;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
      platform::base::ReadAllAt(fd, 0, sizeof(ident), ident) &&
      memcmp(ident, ELFMAG, SELFMAG) == 0 && ident[EI_DATA] == ELFDATA2LSB) {
    if (ident[EI_CLASS] == ELFCLASS64)
      program = IsElfProgram<Elf64_Ehdr, Elf64_Phdr>(fd);
    else if (ident[EI_CLASS] == ELFCLASS32)
      program = IsElfProgram<Elf32_Ehdr, Elf32_Phdr>(fd);
  }
  close(fd);
  return program;
}

bool IsRunnableFile(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR);
}

bool IsPrivateFolder(const std::string& path, std::string* why) {
  std::string ignored;
  if (!why)
    why = &ignored;
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) {
    *why = "missing: " + std::string(strerror(errno));
    return false;
  }
  if (!S_ISDIR(info.st_mode)) {
    *why = "not a folder";
    return false;
  }
  const uid_t owner = OwnerOf(path, info.st_uid);
  if (owner != geteuid()) {
    *why = "owned by user " + std::to_string(owner);
    return false;
  }
  if ((info.st_mode & S_IWOTH) || ((info.st_mode & S_IWGRP) && info.st_gid != getegid())) {
    *why = "writable by others, mode " + std::to_string(info.st_mode & 07777);
    return false;
  }
  return true;
}

bool IsGuardedParentFolder(const std::string& path, std::string* why) {
  std::string ignored;
  if (!why)
    why = &ignored;
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    *why = "missing: " + std::string(strerror(errno));
    return false;
  }
  const uid_t owner = OwnerOf(path, info.st_uid);
  if (owner != geteuid() && owner != 0) {
    *why = "owned by user " + std::to_string(owner);
    return false;
  }
  const bool sticky = (info.st_mode & S_ISVTX) != 0;
  if (!sticky &&
      ((info.st_mode & S_IWOTH) || ((info.st_mode & S_IWGRP) && info.st_gid != getegid()))) {
    *why = "others may rename its entries, mode " + std::to_string(info.st_mode & 07777);
    return false;
  }
  return true;
}

bool IsOwnPackageFolder(const std::string& folder, std::string* why) {
  std::string ignored;
  if (!why)
    why = &ignored;
  std::string parent = folder;
  while (parent.size() > 1 && parent.back() == '/')
    parent.pop_back();
  const size_t slash = parent.rfind('/');
  parent = slash == std::string::npos ? "." : slash == 0 ? "/" : parent.substr(0, slash);
  if (!IsGuardedParentFolder(parent, why)) {
    *why = "its parent " + parent + ": " + *why;
    return false;
  }
  if (!IsPrivateFolder(folder, why))
    return false;
  for (const char* inner : {"/package_dir", "/unzip_dir"}) {
    const std::string path = folder + inner;
    struct stat info;
    if (lstat(path.c_str(), &info) != 0 && errno == ENOENT)
      continue;
    if (!IsPrivateFolder(path, why)) {
      *why = path + ": " + *why;
      return false;
    }
  }
  return true;
}

void SetFolderOwnerReaderForTesting(FolderOwnerReader reader) {
  std::lock_guard<std::mutex> lock(g_owner_mutex);
  OwnerReader() = std::move(reader);
}

void SetInstallStepHook(InstallStepHook hook) {
  std::lock_guard<std::mutex> lock(g_hook_mutex);
  Hook() = std::move(hook);
}

void RunInstallStepHook(const char* step) {
  InstallStepHook hook;
  {
    std::lock_guard<std::mutex> lock(g_hook_mutex);
    hook = Hook();
  }
  if (hook)
    hook(step);
}

}  // namespace runner
