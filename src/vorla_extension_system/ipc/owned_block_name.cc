#include "src/vorla_extension_system/ipc/owned_block_name.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
  for (int digit = 0; digit < 16; ++digit) {
    if (digit == 8 || digit == 12)
      prefix.push_back('-');
    prefix.push_back(kHex[(id >> (60 - 4 * digit)) & 0xf]);
  }
  prefix.push_back('-');
  return prefix;
}

}  // namespace

std::string NewOwnedBlockName(int64_t owner_queue_id) {
  std::string name = NewUuidBlockName();
  if (owner_queue_id < 0)
    return name;
  const std::string prefix = PrefixOf(owner_queue_id);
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
  const int folder_fd = dirfd(folder);
  while (struct dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    if (!IsOwnedBlockName(name, owner_queue_id))
      continue;
    struct stat info;
    if (fstatat(folder_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode) || info.st_uid != geteuid()) {
      continue;
    }
    names.push_back(name);
  }
  closedir(folder);
  return names;
}

size_t RemoveOwnedBlocks(int64_t owner_queue_id) {
  size_t removed = 0;
  for (const std::string& name : ListOwnedBlockNames(owner_queue_id))
    removed += SharedMemory::Remove(name) ? 1 : 0;
  return removed;
}

}  // namespace ipc
}  // namespace vorla_extension
