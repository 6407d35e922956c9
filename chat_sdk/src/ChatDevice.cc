/*
 * Fills the description of this machine from POSIX and Linux calls under the labels the server
 * expects. The getters that ask the system hold one shared lock while they test their cached
 * value, fetch it if it is still unset and return a copy, so a slow look-up delays the others. An
 * unset value is an empty string or a non-positive number, so a failed fetch is tried again on the
 * next call. The sources for version, memory and system name are passed in at construction.
 */
#include "ChatDevice.h"

#include <netdb.h>
#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "src/system_info/system_info.h"

namespace jw_chat {

namespace {

bool HostName(std::string& name) {
  char buffer[128];
  std::memset(buffer, 0, sizeof(buffer));
  // One byte is held back so the zeroed buffer stays terminated even if the name is cut. On
  // failure name is left untouched.
  if (gethostname(buffer, sizeof(buffer) - 1) != 0)
    return false;
  name = buffer;
  return true;
}

// Its constant false sends GetOsName to the system name source.
bool NoWindowsVersion(int& major, int& minor) {
  major = 0;
  minor = 0;
  return false;
}

bool SystemMemory(uint64_t& totalBytes) {
  struct sysinfo info {};
  if (sysinfo(&info) != 0)
    return false;
  // The kernel counts in units of mem_unit bytes; widening before the multiplication keeps large
  // totals from overflowing a 32-bit long.
  totalBytes = static_cast<uint64_t>(info.totalram) * info.mem_unit;
  return true;
}

}  // namespace

ChatDevice::~ChatDevice() = default;

std::string ChatDevice::GetLocalIp() {
  std::lock_guard<std::mutex> lock(cacheLock_);
  if (!localIp_.empty())
    return localIp_;
  std::string host;
  if (!HostName(host))
    return localIp_;
  struct addrinfo hints {};
  // Restricting the look-up to IPv4 is what makes the cast to sockaddr_in below valid.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* result = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || !result)
    return localIp_;
  char text[INET_ADDRSTRLEN] = {0};
  const auto* address = reinterpret_cast<const sockaddr_in*>(result->ai_addr);
  if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof(text)))
    localIp_ = text;
  freeaddrinfo(result);
  return localIp_;
}

ChatWindowsDevice::ChatWindowsDevice()
    : ChatWindowsDevice(NoWindowsVersion, SystemMemory, &util::GetOsVersion) {}

ChatWindowsDevice::ChatWindowsDevice(VersionSource versionSource, MemorySource memorySource,
                                     SystemNameSource systemNameSource)
    : versionSource_(std::move(versionSource)),
      memorySource_(std::move(memorySource)),
      systemNameSource_(std::move(systemNameSource)) {}

ChatWindowsDevice::~ChatWindowsDevice() = default;

// The server reads the agent and the label as protocol data.
std::string ChatWindowsDevice::GetAgent() {
  return "ZedaZuv Windows";
}

std::string ChatWindowsDevice::GetDeviceName() {
  std::lock_guard<std::mutex> lock(cacheLock_);
  if (deviceName_.empty())
    HostName(deviceName_);
  return deviceName_;
}

std::string ChatWindowsDevice::GetArch() {
  return "";
}

std::string ChatWindowsDevice::GetLabel() {
  std::lock_guard<std::mutex> lock(cacheLock_);
  if (label_.empty())
    label_ = "test";
  return label_;
}

std::string ChatWindowsDevice::OsNameForVersion(const std::string& version) {
  static const struct {
    const char* version;
    const char* name;
  } kNames[] = {{"5.1", "Windows XP"},    {"5.2", "Windows XP 64-Bit Edition"},
                {"6.0", "Windows Vista"}, {"6.1", "Windows 7"},
                {"6.2", "Windows 8"},     {"6.3", "Windows 8.1"},
                {"10.0", "Windows 10"}};
  // The first entry found anywhere in the text wins, so 6.1.7601 gives Windows 7 as 6.1 does.
  for (const auto& entry : kNames) {
    if (version.find(entry.version) != std::string::npos)
      return entry.name;
  }
  return "Windows-Unknown";
}

std::string ChatWindowsDevice::GetOsName() {
  std::lock_guard<std::mutex> lock(cacheLock_);
  if (osName_.empty()) {
    int major = 0;
    int minor = 0;
    if (!versionSource_ || !versionSource_(major, minor)) {
      // A source that fails may already have written to these, so they are reset to reach the
      // unknown name.
      major = 0;
      minor = 0;
      if (systemNameSource_)
        osName_ = systemNameSource_();
    }
    // Reached with a version read, or with no system name: 6.1 becomes Windows 7, while 0.0
    // matches no entry and becomes Windows-Unknown.
    if (osName_.empty()) {
      char text[128];
      snprintf(text, sizeof(text), "%d.%d", major, minor);
      osName_ = OsNameForVersion(text);
    }
  }
  return osName_;
}

int32_t ChatWindowsDevice::GetCpu() {
  return 0;
}

int32_t ChatWindowsDevice::GetRam() {
  std::lock_guard<std::mutex> lock(cacheLock_);
  if (ram_ <= 0) {
    uint64_t total = 0;
    // Bytes become whole MiB: 8589934592 gives 8192. If the source fails, the initial -1 is
    // returned.
    if (memorySource_ && memorySource_(total))
      ram_ = static_cast<int32_t>(total / 1048576);
  }
  return ram_;
}

int32_t ChatWindowsDevice::GetMem() {
  return 0;
}

}  // namespace jw_chat
