// The device id: 16 bytes that stay the same for one machine, the MD5 of the
// first fixed disk's identity texts, the preferred network adapter's MAC and a
// fixed marker. The client, the updater and the installer plug-in all link
// this one implementation, so they agree on the id.
#ifndef SRC_DEVICE_ID_MACHINE_GUID_H_
#define SRC_DEVICE_ID_MACHINE_GUID_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace base {
namespace guid {

using MacAddress = std::array<uint8_t, 6>;

// Adapter types and ranks as the choice uses them.
constexpr int kAdapterTypeEthernet = 6;
constexpr int kAdapterTypePpp = 23;
constexpr int kAdapterTypeWireless = 71;
constexpr int kAdapterTypeOther = 1;

struct AdapterInfo {
  MacAddress mac{};
  int type = kAdapterTypeOther;
  int rank = 3;  // 0 wired PCI, 1 wireless, 2 other wired, 3 virtual or unknown
  std::string name;         // the interface name
  std::string description;  // the USB or PCI product name sysfs gives, else the name
  std::string ipv4;         // its first IPv4 address, dotted; empty when none
  bool loopback = false;
};

struct DiskIdentity {
  std::string serial;
  std::string model;
  std::string revision;
};

// The first adapter with a non-zero MAC is taken; a later one replaces it only
// when it is Ethernet or PPP and ranks strictly lower. false when none has one.
bool ChooseAdapterMac(const std::vector<AdapterInfo>& adapters, MacAddress* mac);

// A text of a storage descriptor answer: hex-coded or plain, optionally with
// its character pairs swapped, trimmed. Every read stays inside |size|; an
// offset outside it gives "".
std::string DescriptorString(const uint8_t* descriptor, size_t size, long offset, bool swap);

// Words [first, last] of an ATA identify block, each word's bytes swapped,
// trailing blanks removed. Words outside |size| are left out.
std::string AtaString(const uint8_t* identify, size_t size, int first_word, int last_word);

std::string MacToText(const MacAddress& mac);
// "<serial>#<model>#<revision>#" (when there is a disk) + MAC text + "#VANTOR".
std::string MachineIdText(const DiskIdentity* disk, const MacAddress& mac);

// This machine: adapters of /sys/class/net in ifindex order; the first fixed
// block device's identity from sysfs.
std::vector<AdapterInfo> ReadAdapters(const std::string& sys_class_net = "/sys/class/net");
bool ReadDiskIdentity(DiskIdentity* disk, const std::string& sys_block = "/sys/block");
// The adapter pass, then the fallback MAC 1a 2b 3c 4d 5e 6f.
MacAddress GetAdapterMac();

class CSeqIDGen {
 public:
  static CSeqIDGen* GetInstance();
  virtual ~CSeqIDGen();

  // Copies the id, computing it once per process.
  bool GetMachineId(uint8_t* destination);

 private:
  CSeqIDGen() = default;
  std::once_flag computed_;
  std::array<uint8_t, 16> id_{};
};

// 0 for a null buffer or one shorter than 16 bytes; else zeroes it, writes the id
// to its first 16 bytes and answers 1.
int GetMachineGuid(uint8_t* buffer, size_t length);
// 0 for a null buffer or one of 32 bytes or less; else zeroes it, writes 32
// lowercase hex digits and a NUL and answers 1.
int ToHexString(char* buffer, size_t length);
// The id as 32 lowercase hex digits.
std::string GetDeviceGuid();

}  // namespace guid
}  // namespace base

#endif  // SRC_DEVICE_ID_MACHINE_GUID_H_
