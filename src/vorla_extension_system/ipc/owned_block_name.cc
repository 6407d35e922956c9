/*
 * Ties a shared-memory block to its maker by writing the maker's queue id into the block's name,
 * then finds and removes blocks by that name. PrefixOf writes the id as text and OwnerPidOf reads
 * the pid back from its upper half, so the two must change together. The scans walk /dev/shm, keep
 * regular files of the effective user whose names pass IsUuidBlockName, and the removers hand the
 * collected names to SharedMemory::Remove once the folder is closed. No state is kept between
 * calls.
 */
#include "src/vorla_extension_system/ipc/owned_block_name.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "platform/os/process_list.h"
#include "src/vorla_extension_system/ipc/shared_memory.h"

namespace vorla_extension {
namespace ipc {
namespace {

// Where shm_open keeps its objects on Linux.
constexpr char kSharedMemoryFolder[] = "/dev/shm";

// "xxxxxxxx-xxxx-xxxx-": the 16 hex digits of the id in UUID positions.
std::string PrefixOf(int64_t owner_queue_id) {
  static const char kHex[] = "0123456789abcdef";
  const uint64_t id = static_cast<uint64_t>(owner_queue_id);
  std::string prefix;
  // Digit 0 takes the top four bits (shift 60) and digit 15 the lowest (shift 0). Id
  // 0x0000123400000001 becomes "00001234-0000-0001-", 19 characters with the closing dash.
  for (int digit = 0; digit < 16; ++digit) {
    if (digit == 8 || digit == 12)
      prefix.push_back('-');
    prefix.push_back(kHex[(id >> (60 - 4 * digit)) & 0xf]);
  }
  prefix.push_back('-');
  return prefix;
}

// The pid in a block name's first 16 hex digits; 0 when they name none.
pid_t OwnerPidOf(const std::string& name, pid_t pid_max) {
  uint64_t id = 0;
  int digits = 0;
  for (size_t i = 0; i < name.size() && digits < 16; ++i) {
    char c = name[i];
    if (c == '-')
      continue;
    int value = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
    if (value < 0)
      return 0;
    id = (id << 4) | static_cast<uint64_t>(value);
    ++digits;
  }
  // The pid is the id's upper half: "00001234-0000-0001-" gives 0x1234, pid 4660. A random name
  // starting "f3a1" reads as a number far above |pid_max| and gives 0, which sends
  // RemoveStaleBlocks to its slower open-or-mapped check.
  uint64_t pid = id >> 32;
  return digits == 16 && pid > 0 && pid <= static_cast<uint64_t>(pid_max) ? static_cast<pid_t>(pid)
                                                                            : 0;
}

// A file that cannot be opened or parsed leaves |value| at 0 and selects the fallback, so
// OwnerPidOf still gets a usable limit.
pid_t PidMax() {
  std::ifstream in("/proc/sys/kernel/pid_max");
  long value = 0;
  in >> value;
  return value > 0 ? static_cast<pid_t>(value) : 4194304;
}

// Whether |pid| has /dev/shm/<name> open or mapped.
bool ProcessUsesBlock(pid_t pid, const std::string& path) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::ifstream maps(proc + "/maps");
  std::string line;
  while (std::getline(maps, line)) {
    // The path is the last field; a removed object shows " (deleted)" after it.
    size_t at = line.find(path);
    // The match must end the line or be followed by a space, so a longer name that merely begins
    // with |path| does not count.
    if (at != std::string::npos &&
        (at + path.size() == line.size() || line.compare(at + path.size(), 1, " ") == 0))
      return true;
  }
  // A mapping outlives its descriptor and a descriptor needs no mapping, so both places are
  // searched.
  DIR* fds = opendir((proc + "/fd").c_str());
  if (!fds)
    return false;
  bool used = false;
  while (struct dirent* entry = readdir(fds)) {
    char target[4096];
    const std::string link = proc + "/fd/" + entry->d_name;
    ssize_t length = readlink(link.c_str(), target, sizeof(target) - 1);
    // readlink adds no terminating zero, so the text is cut at |length|.
    if (length > 0 && std::string(target, static_cast<size_t>(length)) == path) {
      used = true;
      break;
    }
  }
  closedir(fds);
  return used;
}

}  // namespace

std::string NewOwnedBlockName(int64_t owner_queue_id) {
  std::string name = NewUuidBlockName();
  if (owner_queue_id < 0)
    return name;
  const std::string prefix = PrefixOf(owner_queue_id);
  // The first 19 characters of the random name are replaced and the other 17 kept, so the length
  // stays 36 and IsUuidBlockName still accepts it. The version digit is overwritten too; that
  // check does not look at it.
  return prefix + name.substr(prefix.size());
}

bool IsOwnedBlockName(const std::string& name, int64_t owner_queue_id) {
  if (owner_queue_id < 0 || !IsUuidBlockName(name))
    return false;
  const std::string prefix = PrefixOf(owner_queue_id);
  return name.compare(0, prefix.size(), prefix) == 0;
}

std::vector<std::string> ListOwnedBlockNames(int64_t owner_queue_id) {
  std::vector<std::string> names;
  if (owner_queue_id < 0)
    return names;
  DIR* folder = opendir(kSharedMemoryFolder);
  if (!folder)
    return names;
  // The descriptor belongs to |folder|, and closedir closes it.
  const int folder_fd = dirfd(folder);
  while (struct dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    if (!IsOwnedBlockName(name, owner_queue_id))
      continue;
    struct stat info;
    // Links are not followed, so a symbolic link fails the regular-file test; an entry that
    // vanished since readdir fails the stat. Both are skipped.
    if (fstatat(folder_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode) || info.st_uid != geteuid()) {
      continue;
    }
    names.push_back(name);
  }
  closedir(folder);
  return names;
}

bool RemoveStaleBlocks() {
  std::vector<platform::os::ProcessInfo> processes;
  // Without the process list nothing may be removed: an empty |live| would make every block look
  // abandoned.
  if (platform::os::ListUserProcesses(&processes) != 0)
    return false;
  std::set<pid_t> live;
  for (const auto& process : processes)
    live.insert(process.pid);
  DIR* folder = opendir(kSharedMemoryFolder);
  if (!folder)
    return false;
  const int folder_fd = dirfd(folder);
  const pid_t pid_max = PidMax();
  // Names are gathered first and removed after the scan, since what readdir returns for entries
  // removed during a scan is unspecified.
  std::vector<std::string> stale;
  while (struct dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    if (!IsUuidBlockName(name))
      continue;
    struct stat info;
    if (fstatat(folder_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode) || info.st_uid != geteuid()) {
      continue;
    }
    pid_t owner = OwnerPidOf(name, pid_max);
    // A pid in the name settles the matter at once, with no look at any process's mappings.
    if (owner != 0) {
      if (live.count(owner) == 0)
        stale.push_back(name);
      continue;
    }
    const std::string path = std::string(kSharedMemoryFolder) + "/" + name;
    bool used = false;
    for (pid_t pid : live) {
      if (ProcessUsesBlock(pid, path)) {
        used = true;
        break;
      }
    }
    if (!used)
      stale.push_back(name);
  }
  closedir(folder);
  bool ok = true;
  // Remove stands left of && so that it still runs for the remaining names after one has failed.
  for (const std::string& name : stale)
    ok = SharedMemory::Remove(name) && ok;
  return ok;
}

size_t RemoveBlocksOfProcess(pid_t owner_pid) {
  // OwnerPidOf gives 0 for a name that carries no pid, so a 0 let through here would match all of
  // those names.
  if (owner_pid <= 0)
    return 0;
  DIR* folder = opendir(kSharedMemoryFolder);
  if (!folder)
    return 0;
  const int folder_fd = dirfd(folder);
  const pid_t pid_max = PidMax();
  std::vector<std::string> names;
  while (struct dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    // Only the pid is compared, so blocks from any queue id of that process match, whatever the
    // id's lower 32 bits.
    if (!IsUuidBlockName(name) || OwnerPidOf(name, pid_max) != owner_pid)
      continue;
    struct stat info;
    if (fstatat(folder_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode) || info.st_uid != geteuid()) {
      continue;
    }
    names.push_back(name);
  }
  closedir(folder);
  size_t removed = 0;
  for (const std::string& name : names)
    removed += SharedMemory::Remove(name) ? 1 : 0;
  return removed;
}

size_t RemoveOwnedBlocks(int64_t owner_queue_id) {
  size_t removed = 0;
  // The list is complete before the first removal, and empty for a negative id. A name that
  // someone else removed first is not counted.
  for (const std::string& name : ListOwnedBlockNames(owner_queue_id))
    removed += SharedMemory::Remove(name) ? 1 : 0;
  return removed;
}

}  // namespace ipc
}  // namespace vorla_extension
