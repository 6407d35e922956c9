// A second process for the platform/os tests. Usage: os_test_helper MODE ARGS...
// Exit codes: 0 success, 1 wrong result, 2 bad usage, 3 an os call failed.

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "platform/os/folders.h"
#include "platform/os/named_lock.h"
#include "platform/os/process_spawn.h"
#include "platform/os/shared_memory_region.h"

namespace {

using platform::os::NamedLock;
using platform::os::SharedMemoryRegion;

void SleepSeconds(const char* text) {
  std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(atof(text) * 1000)));
}

// Written under a temporary name and renamed, so a reader never sees half.
bool WriteFileAtomically(const std::string& path, const std::string& content) {
  std::string temporary = path + ".tmp";
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file << content;
    if (!file.good())
      return false;
  }
  return rename(temporary.c_str(), path.c_str()) == 0;
}

int ShmWrite(const char* name, const std::string& text) {
  std::unique_ptr<SharedMemoryRegion> region;
  if (SharedMemoryRegion::Create(name, text.size() + 1, &region) != 0)
    return 3;
  memcpy(region->data(), text.c_str(), text.size() + 1);
  return 0;
}

int ShmRead(const char* name, const std::string& expected) {
  std::unique_ptr<SharedMemoryRegion> region;
  if (SharedMemoryRegion::Open(name, &region) != 0)
    return 3;
  const char* data = static_cast<const char*>(region->data());
  return std::string(data, strnlen(data, region->size())) == expected ? 0 : 1;
}

int LockHold(const char* name, const char* seconds, const char* ready_file) {
  std::unique_ptr<NamedLock> lock;
  if (NamedLock::Create(name, &lock) != 0 || lock->TryLock() != 0)
    return 3;
  if (!WriteFileAtomically(ready_file, "locked"))
    return 3;
  SleepSeconds(seconds);
  return 0;
}

int SpawnGrandchildAndWait(const char* pid_file) {
  platform::os::SpawnOptions options;
  options.argv = {platform::os::GetProgramFolder() + "/os_test_helper", "sleep", "60"};
  options.die_with_parent = true;
  pid_t grandchild = -1;
  if (platform::os::SpawnProcess(options, &grandchild) != 0)
    return 3;
  if (!WriteFileAtomically(pid_file, std::to_string(grandchild)))
    return 3;
  SleepSeconds("60");
  return 0;
}

int CheckWorkingFolder(const char* expected) {
  char current[PATH_MAX];
  char wanted[PATH_MAX];
  if (getcwd(current, sizeof(current)) == nullptr || realpath(expected, wanted) == nullptr)
    return 3;
  return strcmp(current, wanted) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2)
    return 2;
  const std::string mode = argv[1];
  if (mode == "sleep" && argc >= 3) {
    SleepSeconds(argv[2]);
    return 0;
  }
  if (mode == "exit" && argc == 3)
    return atoi(argv[2]);
  if (mode == "check-env" && argc == 4) {
    const char* value = getenv(argv[2]);
    return value && std::string(value) == argv[3] ? 0 : 1;
  }
  if (mode == "check-cwd" && argc == 3)
    return CheckWorkingFolder(argv[2]);
  if (mode == "shm-write" && argc == 4)
    return ShmWrite(argv[2], argv[3]);
  if (mode == "shm-read" && argc == 4)
    return ShmRead(argv[2], argv[3]);
  if (mode == "lock-hold" && argc == 5)
    return LockHold(argv[2], argv[3], argv[4]);
  if (mode == "spawn-grandchild-and-wait" && argc == 3)
    return SpawnGrandchildAndWait(argv[2]);
  if (mode == "sleep-as-user" && argc == 4) {
    if (setgid(static_cast<gid_t>(atoi(argv[2]))) != 0 ||
        setuid(static_cast<uid_t>(atoi(argv[2]))) != 0)
      return 3;
    SleepSeconds(argv[3]);
    return 0;
  }
  return 2;
}
