/*
 * Derives a 16-byte machine ID from the hardware as Linux sysfs shows it. ReadAdapters and
 * ChooseAdapterMac settle on one MAC address, ReadDiskIdentity finds a fixed disk, and
 * MachineIdText joins them into the text whose MD5 is the ID. CSeqIDGen computes this once per
 * process and keeps it; GetMachineGuid, ToHexString and GetDeviceGuid hand it out as bytes or hex.
 * The choice of adapter and disk, their order and the text format all feed the hash, so changing
 * one of them can change the ID of an existing machine.
 */
#include "src/device_id/machine_guid.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

#include "platform/base/md5.h"

namespace base {
namespace guid {

namespace {

namespace fs = std::filesystem;

// Used when no adapter has a MAC. Machines that end up here share it, so the disk is then the one
// part that tells their IDs apart.
const MacAddress kFallbackMac = {0x1a, 0x2b, 0x3c, 0x4d, 0x5e, 0x6f};
constexpr int kArphrdEther = 1;
constexpr int kArphrdPpp = 512;

bool IsZero(const MacAddress& mac) {
  return std::all_of(mac.begin(), mac.end(), [](uint8_t b) { return b == 0; });
}

bool IsPrintable(unsigned char c) {
  return c >= 0x20 && c < 0x7f;
}

bool IsSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Knows lowercase digits only; DescriptorString lowers each character before asking.
int HexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

std::string Trim(const std::string& text) {
  size_t first = 0, last = text.size();
  while (first < last && IsSpace(static_cast<unsigned char>(text[first])))
    ++first;
  while (last > first && IsSpace(static_cast<unsigned char>(text[last - 1])))
    --last;
  if (first == last)
    return text;  // white space only stays as it is
  return text.substr(first, last - first);
}

// Reads at most 4096 bytes and drops trailing newlines and NULs, but not spaces. A missing file
// gives "", the same as an empty one, and callers treat the two alike.
std::string ReadSmallFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return std::string();
  std::string text(4096, '\0');
  in.read(&text[0], static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\0'))
    text.pop_back();
  return text;
}

// Writes to |mac| only when all six parts were read, so a failure leaves the old value.
bool ParseMac(const std::string& text, MacAddress* mac) {
  unsigned int bytes[6];
  if (sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x", &bytes[0], &bytes[1], &bytes[2], &bytes[3],
             &bytes[4], &bytes[5]) != 6) {
    return false;
  }
  for (int i = 0; i < 6; ++i)
    (*mac)[i] = static_cast<uint8_t>(bytes[i]);
  return true;
}

// Accepts a serial whose first or twentieth character is a letter or digit. "-123" is refused, but
// a text of 20 or more characters may still pass on the twentieth.
bool IsAcceptedSerial(const std::string& serial) {
  auto alnum = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
  return (!serial.empty() && alnum(serial[0])) || (serial.size() > 19 && alnum(serial[19]));
}

}  // namespace

// Takes the first adapter with a non-zero MAC, whatever its type, then lets a later Ethernet or
// PPP adapter replace it if its rank is strictly lower. With wireless (rank 1) first, an Ethernet
// adapter of rank 2 changes nothing and one of rank 0 wins. On equal rank the earlier one stays,
// so the order of the list matters.
bool ChooseAdapterMac(const std::vector<AdapterInfo>& adapters, MacAddress* mac) {
  MacAddress chosen{};
  int chosen_rank = 3;
  for (const AdapterInfo& adapter : adapters) {
    if (IsZero(chosen)) {
      chosen = adapter.mac;
      chosen_rank = adapter.rank;
    } else if ((adapter.type == kAdapterTypeEthernet || adapter.type == kAdapterTypePpp) &&
               adapter.rank < chosen_rank && !IsZero(adapter.mac)) {
      chosen = adapter.mac;
      chosen_rank = adapter.rank;
    }
  }
  if (IsZero(chosen))
    return false;
  *mac = chosen;
  return true;
}

// Reads a string at |offset| that may be hex text or plain text. "4142" decodes to "AB", and with
// |swap| becomes "BA". If decoding meets a character that is not hex, or a byte that is neither
// printable nor NUL, the raw text is used instead, provided it is printable throughout.
std::string DescriptorString(const uint8_t* descriptor, size_t size, long offset, bool swap) {
  // An offset of 0 or less counts as no string, and one at or past the end is refused before the
  // pointer is formed.
  if (!descriptor || offset <= 0 || static_cast<size_t>(offset) >= size)
    return std::string();
  const char* start = reinterpret_cast<const char*>(descriptor) + offset;
  std::string text(start, strnlen(start, size - static_cast<size_t>(offset)));

  std::string result;
  bool hex_ok = true;
  int pending = -1;
  for (char raw : text) {
    char c = static_cast<char>(std::tolower(static_cast<unsigned char>(raw)));
    // White space stands for the digit 0, so "4 " decodes as 0x40, "@".
    if (IsSpace(static_cast<unsigned char>(c)))
      c = '0';
    int digit = HexValue(c);
    if (digit < 0) {
      hex_ok = false;
      break;
    }
    // Holds the first digit of a pair until the second arrives; a digit left over at the end is
    // dropped.
    if (pending < 0) {
      pending = digit;
      continue;
    }
    unsigned char byte = static_cast<unsigned char>(pending * 16 + digit);
    pending = -1;
    if (byte != 0 && !IsPrintable(byte)) {
      hex_ok = false;
      break;
    }
    result.push_back(static_cast<char>(byte));
  }
  if (hex_ok) {
    // NUL bytes pass the check above, and the result is cut at the first of them here.
    result = result.substr(0, result.find('\0'));
  } else {
    result = text;
    for (char c : result) {
      if (!IsPrintable(static_cast<unsigned char>(c))) {
        result.clear();
        break;
      }
    }
  }
  if (swap) {
    for (size_t i = 0; i + 1 < result.size(); i += 2)
      std::swap(result[i], result[i + 1]);
    // An odd length swaps the terminating zero in front of the last character.
    if (result.size() % 2 == 1)
      result.pop_back();
  }
  return Trim(result);
}

// Each 16-bit word holds two characters with the first in the high byte, so the bytes are read in
// reverse: word 10 gives byte 21, then byte 20. The word range is inclusive, and a buffer that
// ends early gives a shorter text.
std::string AtaString(const uint8_t* identify, size_t size, int first_word, int last_word) {
  std::string text;
  if (!identify || first_word < 0)
    return text;
  for (int word = first_word; word <= last_word; ++word) {
    size_t at = static_cast<size_t>(word) * 2;
    if (at + 1 >= size)
      break;
    text.push_back(static_cast<char>(identify[at + 1]));
    text.push_back(static_cast<char>(identify[at]));
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0'))
    text.pop_back();
  return text;
}

std::string MacToText(const MacAddress& mac) {
  return platform::base::HexLower(mac.data(), mac.size());
}

// With serial S, model M and revision R the text is "S#M#R#", the MAC as 12 hex digits and a fixed
// suffix. Without a disk it starts at the MAC, with no empty fields.
std::string MachineIdText(const DiskIdentity* disk, const MacAddress& mac) {
  std::string text;
  if (disk)
    text = disk->serial + "#" + disk->model + "#" + disk->revision + "#";
  return text + MacToText(mac) + "#VANTOR";
}

namespace {

// First IPv4 address of each interface, by name.
std::map<std::string, std::string> FirstIpv4Addresses() {
  std::map<std::string, std::string> addresses;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0)
    return addresses;
  for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    // getifaddrs may list an interface with a null address, so that is tested before the family is
    // read.
    if (!entry->ifa_name || !entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET)
      continue;
    if (addresses.count(entry->ifa_name))
      continue;
    char text[INET_ADDRSTRLEN] = {0};
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof(text)))
      addresses[entry->ifa_name] = text;
  }
  freeifaddrs(list);
  return addresses;
}

// The product name of the adapter's USB device where sysfs has one; PCI
// devices carry only numbers there.
std::string AdapterDescription(const fs::path& dir, const std::string& name) {
  // "device" is a symbolic link, so ".." leads to the parent of the device it points to, not back
  // to |dir|.
  for (const char* relative : {"device/product", "device/../product"}) {
    std::string product = ReadSmallFile(dir / relative);
    while (!product.empty() && std::isspace(static_cast<unsigned char>(product.back())))
      product.pop_back();
    if (!product.empty())
      return product;
  }
  return name;
}

}  // namespace

std::vector<AdapterInfo> ReadAdapters(const std::string& sys_class_net) {
  // Keyed by interface index, so the list comes out in index order rather than directory order,
  // which is not specified. ChooseAdapterMac relies on a stable order.
  std::map<long, AdapterInfo> by_index;
  const std::map<std::string, std::string> addresses = FirstIpv4Addresses();
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(sys_class_net, error)) {
    fs::path dir = entry.path();
    AdapterInfo adapter;
    long index = 0;
    try {
      // std::stol throws on an empty or non-numeric text, which skips entries without a usable
      // index.
      index = std::stol(ReadSmallFile(dir / "ifindex"));
    } catch (...) {
      continue;
    }
    ParseMac(ReadSmallFile(dir / "address"), &adapter.mac);
    adapter.name = dir.filename().string();
    adapter.description = AdapterDescription(dir, adapter.name);
    auto address = addresses.find(adapter.name);
    if (address != addresses.end())
      adapter.ipv4 = address->second;
    int arp_type = -1;
    try {
      // A type that cannot be read leaves -1, which gives rank 3 below instead of dropping the
      // adapter.
      arp_type = std::stoi(ReadSmallFile(dir / "type"));
    } catch (...) {
    }
    std::error_code ignored;
    bool wireless = fs::exists(dir / "wireless", ignored) || fs::exists(dir / "phy80211", ignored);
    bool physical = fs::exists(dir / "device", ignored);
    // Resolves the link to the full device path and looks for a PCI bus in it.
    bool pci = physical &&
               fs::canonical(dir / "device", ignored).string().find("/pci") != std::string::npos;
    adapter.loopback = arp_type == 772;  // ARPHRD_LOOPBACK
    if (arp_type == kArphrdEther)
      adapter.type = wireless ? kAdapterTypeWireless : kAdapterTypeEthernet;
    else if (arp_type == kArphrdPpp)
      adapter.type = kAdapterTypePpp;
    // Lower ranks are preferred. Virtual interfaces have no "device" link and get 3, wireless gets
    // 1, and Ethernet gets 0 on a PCI path and 2 elsewhere. Other physical types keep the rank
    // AdapterInfo starts with.
    if (!physical || arp_type < 0)
      adapter.rank = 3;
    else if (wireless)
      adapter.rank = 1;
    else if (arp_type == kArphrdEther)
      adapter.rank = pci ? 0 : 2;
    by_index[index] = adapter;
  }
  std::vector<AdapterInfo> adapters;
  for (auto& entry : by_index)
    adapters.push_back(entry.second);
  return adapters;
}

// Fills |disk| from the first fixed disk with an accepted serial and leaves it alone when there is
// none.
bool ReadDiskIdentity(DiskIdentity* disk, const std::string& sys_block) {
  static const char* const kSkipped[] = {"loop", "ram", "zram", "dm-", "md", "sr"};
  std::vector<fs::path> devices;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(sys_block, error))
    devices.push_back(entry.path());
  // Directory order is not specified; sorting makes the same disk win on each run, for instance
  // nvme0n1 before sda.
  std::sort(devices.begin(), devices.end());
  for (const fs::path& dir : devices) {
    std::string name = dir.filename().string();
    bool skipped = false;
    for (const char* prefix : kSkipped)
      skipped = skipped || name.compare(0, strlen(prefix), prefix) == 0;
    // Just an explicit "0" passes, so a device without a "removable" file is skipped as well.
    if (skipped || ReadSmallFile(dir / "removable") != "0")
      continue;
    DiskIdentity found;
    found.serial = Trim(ReadSmallFile(dir / "device" / "serial"));
    found.model = Trim(ReadSmallFile(dir / "device" / "model"));
    found.revision = Trim(ReadSmallFile(dir / "device" / "rev"));
    // SCSI disks report their revision in "rev", NVMe drives in "firmware_rev".
    if (found.revision.empty())
      found.revision = Trim(ReadSmallFile(dir / "device" / "firmware_rev"));
    if (!IsAcceptedSerial(found.serial))
      continue;
    *disk = found;
    return true;
  }
  return false;
}

MacAddress GetAdapterMac() {
  MacAddress mac;
  // No NetBIOS here: without an adapter MAC the fallback follows at once.
  if (ChooseAdapterMac(ReadAdapters(), &mac))
    return mac;
  return kFallbackMac;
}

CSeqIDGen* CSeqIDGen::GetInstance() {
  static CSeqIDGen instance;
  return &instance;
}

CSeqIDGen::~CSeqIDGen() = default;

bool CSeqIDGen::GetMachineId(uint8_t* destination) {
  // Callers that arrive during the computation wait for it. Later calls copy the stored ID, so a
  // change of hardware shows only after a restart.
  std::call_once(computed_, [this] {
    MacAddress mac = GetAdapterMac();
    DiskIdentity disk;
    bool has_disk = ReadDiskIdentity(&disk);
    platform::base::Md5Digest digest = platform::base::Md5(MachineIdText(has_disk ? &disk : nullptr, mac));
    std::copy(digest.begin(), digest.end(), id_.begin());
  });
  std::copy(id_.begin(), id_.end(), destination);
  return true;
}

int GetMachineGuid(uint8_t* buffer, size_t length) {
  // The ID takes 16 bytes. A longer buffer is accepted, and the memset below leaves its tail zero.
  if (!buffer || length < 16)
    return 0;
  memset(buffer, 0, length);
  return CSeqIDGen::GetInstance()->GetMachineId(buffer) ? 1 : 0;
}

int ToHexString(char* buffer, size_t length) {
  // 32 hex digits and the terminating NUL need at least 33 bytes.
  if (!buffer || length <= 32)
    return 0;
  uint8_t id[16];
  if (!GetMachineGuid(id, sizeof(id))) {
    memset(buffer, 0, length);
    return 0;
  }
  // Zeroing the whole buffer also supplies the terminator, since the copy below writes exactly 32
  // characters.
  memset(buffer, 0, length);
  std::string hex = platform::base::HexLower(id, sizeof(id));
  memcpy(buffer, hex.data(), 32);
  return 1;
}

std::string GetDeviceGuid() {
  char buffer[33];
  return ToHexString(buffer, sizeof(buffer)) ? std::string(buffer) : std::string();
}

}  // namespace guid
}  // namespace base
