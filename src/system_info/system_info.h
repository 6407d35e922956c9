// Short descriptions of the machine for report records and the pages. The
// Windows name tables stay pure functions of the version numbers, so that the
// records keep their meaning; the live values come from this machine.
#ifndef SRC_SYSTEM_INFO_SYSTEM_INFO_H_
#define SRC_SYSTEM_INFO_SYSTEM_INFO_H_

#include <cstdint>
#include <string>
#include <vector>

namespace util {

// Tables of Windows names. |build_field| is masked with 0x0FFFFFFF first, so
// the flag bits never reach the text.
std::string WindowsVersionName(uint32_t major, uint32_t minor, uint32_t build_field);
std::string WindowsEditionName(uint32_t product_type);
// The Windows name: "win10" for major 10 and up, else the older names;
// |workstation| is the product type VER_NT_WORKSTATION, |x64| the architecture,
// |server_r2| GetSystemMetrics(SM_SERVERR2) != 0.
std::string WindowsOsName(uint32_t major, uint32_t minor, bool nt_platform, bool workstation,
                          bool x64, bool server_r2);
// Adapter names joined by ", ", leaving out those containing "Microsoft".
std::string JoinAdapterNames(const std::vector<std::string>& names);

// /proc/meminfo "MemTotal" in whole megabytes; 0 when absent.
double ParseMemTotalMB(const std::string& meminfo);
// os-release PRETTY_NAME (unquoted), else NAME; "Linux" when neither.
std::string ParseOsReleasePrettyName(const std::string& os_release);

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
std::string GetOsVersion();  // pretty name, a blank, the kernel release
std::string GetGpuName();    // display-class PCI devices, named by "vendor:device"
std::string GetCpuType();    // CPUID brand; "unknown cpu type" when empty
double GetTotalMemoryMB();

}  // namespace util

#endif  // SRC_SYSTEM_INFO_SYSTEM_INFO_H_
