// Short descriptions of the machine for report records and the pages, from
// this machine: the system's name, version and edition come from os-release.
#ifndef SRC_SYSTEM_INFO_SYSTEM_INFO_H_
#define SRC_SYSTEM_INFO_SYSTEM_INFO_H_

#include <cstdint>
#include <string>
#include <vector>

namespace util {

// Adapter names joined by ", ", leaving out those containing "Microsoft".
std::string JoinAdapterNames(const std::vector<std::string>& names);

// /proc/meminfo "MemTotal" in whole megabytes; 0 when absent.
double ParseMemTotalMB(const std::string& meminfo);
// The values of an os-release file (unquoted) that name the system.
struct OsRelease {
  std::string name;         // NAME
  std::string version;      // VERSION
  std::string version_id;   // VERSION_ID
  std::string variant;      // VARIANT
  std::string pretty_name;  // PRETTY_NAME
};
OsRelease ParseOsRelease(const std::string& os_release);
// os-release PRETTY_NAME (unquoted), else NAME; "Linux" when neither.
std::string ParseOsReleasePrettyName(const std::string& os_release);
// The system's version name: NAME, a blank and VERSION (else VERSION_ID);
// NAME alone without either; empty without NAME.
std::string OsVersionName(const OsRelease& release);
// The system's edition: VARIANT, else "unknown".
std::string OsEditionName(const OsRelease& release);
// The version line: the version name (|os_name| when it is empty), a blank,
// the edition.
std::string OsVersionText(const std::string& version_name, const std::string& os_name,
                          const std::string& edition);

// One display adapter of the PCI bus.
struct DisplayAdapter {
  std::string name;     // "vendor:device"
  std::string vendor;   // the vendor id, "10de" for NVIDIA, "1002" for AMD
  uint64_t dedicated_mb = 0;  // the DRM driver's VRAM total, where it gives one
  std::string device_path;    // its sysfs folder
};
// Display-class devices below |pci_devices| in path order.
std::vector<DisplayAdapter> ListDisplayAdapters(
    const std::string& pci_devices = "/sys/bus/pci/devices");

// Live values, computed once per process.
std::string GetOSName();     // the os-release pretty name
// OsVersionName, OsEditionName and OsVersionText of this system's os-release
// (/etc/os-release, else /usr/lib/os-release).
std::string GetWindowsVersionName();
std::string GetWindowsEdition();
std::string GetOsVersion();
std::string GetGpuName();    // display-class PCI devices, named by "vendor:device"
std::string GetCpuType();    // CPUID brand; "unknown cpu type" when empty
double GetTotalMemoryMB();

}  // namespace util

#endif  // SRC_SYSTEM_INFO_SYSTEM_INFO_H_
