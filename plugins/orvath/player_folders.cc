/*
 * Makes and removes named cache folders under one root, locates the position file beside the
 * library that holds this code, and collects the machine facts that the controller passes on at
 * login. Creating and removing both put the name through the same check before it is joined to the
 * root. Most failures are quiet: a path comes back empty, a removal stops short, or a device field
 * keeps its default.
 */
#include "plugins/orvath/player_folders.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/os/folders.h"
#include "src/system_info/system_info.h"

namespace {

// Callers must test for the empty result: joined with "/" and a name it would give a path directly
// under the file system's root.
std::string CacheRoot() {
  const std::string local = platform::os::GetLocalAppDataFolder();
  return local.empty() ? std::string() : local + "/aiplayercache";
}

// Removes what |path| names without following a link at any level.
void RemoveNoFollow(const std::filesystem::path& path) {
  std::error_code error;
  // symlink_status describes the link itself, so a link to a folder is not taken for a folder and
  // only the link is removed.
  const auto status = std::filesystem::symlink_status(path, error);
  if (error)
    return;
  if (std::filesystem::is_directory(status)) {
    // A folder can be removed only when it is empty, so its entries go first. Each level has its
    // own error value: an entry that cannot be removed does not stop its neighbours, but the
    // folders above it then stay.
    for (std::filesystem::directory_iterator it(path, error), end; !error && it != end;
         it.increment(error))
      RemoveNoFollow(it->path());
  }
  std::filesystem::remove(path, error);
}

}  // namespace

// A zero byte is refused because the system reads a path only up to it: a name of "a", a zero byte
// and "b" would act on the folder "a".
bool IsSafeCacheName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string::npos && name.find('\0') == std::string::npos;
}

std::string CreateCacheFolder(const std::string& name) {
  const std::string root = CacheRoot();
  if (root.empty() || !IsSafeCacheName(name))
    return std::string();
  const std::string folder = root + "/" + name;
  // Mode 0700 leaves access to the owner alone.
  if (platform::os::CreateFolders(folder, 0700) != 0)
    return std::string();
  return folder;
}

void RemoveCacheFolder(const std::string& name) {
  const std::string root = CacheRoot();
  if (root.empty() || !IsSafeCacheName(name))
    return;
  struct stat info;
  // The root itself must be a real folder, not a link somewhere else.
  if (lstat(root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
    return;
  RemoveNoFollow(root + "/" + name);
}

// dladdr looks up this function's own address, so the result follows the place the library was
// loaded from and not the working directory. A library at /opt/x/lib.so gives /opt/x/position.txt.
std::string PositionFilePath() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&PositionFilePath), &info) == 0 || !info.dli_fname)
    return std::string();
  std::string path = info.dli_fname;
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos)
    return "position.txt";
  return path.substr(0, slash) + "/position.txt";
}

DeviceDescription DescribeDevice() {
  DeviceDescription device;
  device.os_name = util::GetOSName();
  device.cpu_name = util::GetCpuType();
  struct utsname names;
  // Only the exact machine name x86_64 gives "x64"; any other name, or a failed uname, gives
  // "x86".
  device.system_type =
      uname(&names) == 0 && std::strcmp(names.machine, "x86_64") == 0 ? "x64" : "x86";
  device.memory_mb = static_cast<int>(util::GetTotalMemoryMB());
  // One byte is held back from gethostname and the buffer starts as zeros, because a name that is
  // cut short need not be terminated.
  char host[261] = {0};
  if (gethostname(host, sizeof(host) - 1) == 0) {
    addrinfo hints{};
    // Asking for IPv4 alone is what makes the cast to sockaddr_in below valid.
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) == 0 && found) {
      char text[INET_ADDRSTRLEN] = {0};
      const auto* address = reinterpret_cast<sockaddr_in*>(found->ai_addr);
      if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof(text)))
        device.local_ip = text;
      freeaddrinfo(found);
    }
  }
  return device;
}
