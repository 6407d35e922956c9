#ifndef QUILLET_CHAT_DEVICE_H_
#define QUILLET_CHAT_DEVICE_H_

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace jw_chat {

// The description of this machine in report records and queries. Values the
// system supplies are fetched once and cached; the first fill of each cache is
// safe when callers race.
class ChatDevice {
 public:
  virtual ~ChatDevice();
  virtual std::string GetAgent() = 0;
  virtual std::string GetDeviceName() = 0;
  virtual std::string GetArch() = 0;
  virtual std::string GetLabel() = 0;
  virtual std::string GetOsName() = 0;
  // The first IPv4 address of the host name, "" when it cannot be resolved.
  virtual std::string GetLocalIp();
  virtual int32_t GetCpu() = 0;
  virtual int32_t GetRam() = 0;
  virtual int32_t GetMem() = 0;

 protected:
  std::mutex cacheLock_;
  std::string deviceName_;
  std::string label_;
  std::string osName_;
  int32_t ram_ = -1;
  std::string localIp_;
};

// The Windows description the server expects ("ZedaZuv Windows"), filled
// from this system. The version and memory sources are injectable for tests.
class ChatWindowsDevice : public ChatDevice {
 public:
  // Major and minor version; false when no Windows version can be read.
  using VersionSource = std::function<bool(int& major, int& minor)>;
  // Total physical memory in bytes; false when it cannot be read.
  using MemorySource = std::function<bool(uint64_t& totalBytes)>;
  // The system's own name and version, for a system that has no Windows
  // version; empty when unknown.
  using SystemNameSource = std::function<std::string()>;

  // This machine: no Windows version, so the OS name is the system's own
  // name and version as the client's system information gives it.
  ChatWindowsDevice();
  ChatWindowsDevice(VersionSource versionSource, MemorySource memorySource,
                    SystemNameSource systemNameSource = SystemNameSource());
  ~ChatWindowsDevice() override;

  std::string GetAgent() override;
  std::string GetDeviceName() override;
  std::string GetArch() override;
  std::string GetLabel() override;
  std::string GetOsName() override;
  int32_t GetCpu() override;
  int32_t GetRam() override;
  int32_t GetMem() override;

  // The OS name for a "%d.%d" version text.
  static std::string OsNameForVersion(const std::string& version);

 private:
  VersionSource versionSource_;
  MemorySource memorySource_;
  SystemNameSource systemNameSource_;
};

}  // namespace jw_chat

#endif  // QUILLET_CHAT_DEVICE_H_
