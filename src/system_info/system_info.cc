/*
 * Describes the machine from text under /etc, /proc and /sys and, on x86, from the CPUID
 * instruction. The parsing and naming functions work only on the values passed to them, while the
 * getters fetch the real text, run it through those functions and answer from function-local
 * statics. The language makes the first initialisation of such a static thread-safe, so no lock is
 * needed here. A change to the system after the first call is not seen until the process restarts.
 */
#include "src/system_info/system_info.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <system_error>

namespace util {

namespace {

// A file that cannot be opened gives an empty string, just like an empty file, because nothing is
// then copied from its buffer. Reading to the end instead of asking for the size matters for
// /proc, whose files report a size of 0.
std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// An os-release value as the shell reads it: quotes taken off, and inside
// double quotes a backslash before '"', '\\', '$' or '`' keeps that character.
std::string Unquote(std::string value) {
  // ParseOsRelease splits lines with getline, which removes only the '\n'. A '\r' left at the end
  // would hide the closing quote from the checks below.
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r'))
    value.pop_back();
  // The size check keeps a lone quote, which is front and back at once, from passing as a pair.
  if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'')
    return value.substr(1, value.size() - 2);
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    std::string text;
    for (size_t i = 1; i + 1 < value.size(); ++i) {
      // The bound i + 2 keeps the closing quote from being taken as an escaped character: in "a\"
      // the backslash stands right before the last quote, so it stays as text and the result is
      // a\.
      if (value[i] == '\\' && i + 2 < value.size() &&
          std::strchr("\"\\$`", value[i + 1]) != nullptr)
        ++i;
      text += value[i];
    }
    return text;
  }
  return value;
}

std::string ReadOsReleaseText() {
  std::string text = ReadFileText("/etc/os-release");
  if (text.empty())
    text = ReadFileText("/usr/lib/os-release");
  return text;
}

// Allocated once and not freed, so the reference stays valid even for code that runs during static
// destruction.
const OsRelease& ThisOsRelease() {
  static const OsRelease* release = new OsRelease(ParseOsRelease(ReadOsReleaseText()));
  return *release;
}

}  // namespace

std::string JoinAdapterNames(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) {
    if (name.find("Microsoft") != std::string::npos)
      continue;
    // Testing the text built so far, not the position in the list, avoids a leading ", " when the
    // first name was skipped.
    if (!text.empty())
      text += ", ";
    text += name;
  }
  return text;
}

double ParseMemTotalMB(const std::string& meminfo) {
  std::istringstream in(meminfo);
  std::string line;
  while (std::getline(in, line)) {
    unsigned long long kilobytes = 0;
    // The blank in the pattern matches a run of blanks of any length. The result is 1 as soon as
    // the number is read, and the shift then rounds down: 2047 kB gives 1.
    if (sscanf(line.c_str(), "MemTotal: %llu kB", &kilobytes) == 1)
      return static_cast<double>(kilobytes >> 10);
  }
  return 0;
}

OsRelease ParseOsRelease(const std::string& os_release) {
  OsRelease release;
  // The '=' is part of each key so that "VERSION=" does not match a VERSION_ID line. Matching at
  // the start of the line likewise keeps "NAME=" away from PRETTY_NAME.
  const std::pair<const char*, std::string OsRelease::*> kKeys[] = {
      {"NAME=", &OsRelease::name},
      {"VERSION=", &OsRelease::version},
      {"VERSION_ID=", &OsRelease::version_id},
      {"VARIANT=", &OsRelease::variant},
      {"PRETTY_NAME=", &OsRelease::pretty_name},
  };
  std::istringstream in(os_release);
  std::string line;
  while (std::getline(in, line)) {
    for (const auto& key : kKeys) {
      const size_t length = std::strlen(key.first);
      // A line shorter than the key compares unequal, so substr is reached only with a full match.
      // When a key occurs twice the last value wins, as in a shell.
      if (line.compare(0, length, key.first) == 0)
        release.*key.second = Unquote(line.substr(length));
    }
  }
  return release;
}

std::string ParseOsReleasePrettyName(const std::string& os_release) {
  const OsRelease release = ParseOsRelease(os_release);
  if (!release.pretty_name.empty())
    return release.pretty_name;
  return release.name.empty() ? "Linux" : release.name;
}

std::string OsVersionName(const OsRelease& release) {
  if (release.name.empty())
    return std::string();
  const std::string& version = release.version.empty() ? release.version_id : release.version;
  return version.empty() ? release.name : release.name + " " + version;
}

std::string OsEditionName(const OsRelease& release) {
  return release.variant.empty() ? "unknown" : release.variant;
}

std::string OsVersionText(const std::string& version_name, const std::string& os_name,
                          const std::string& edition) {
  return (version_name.empty() ? os_name : version_name) + " " + edition;
}

std::string GetOSName() {
  static const std::string name = ParseOsReleasePrettyName(ReadOsReleaseText());
  return name;
}

std::string GetWindowsVersionName() {
  return OsVersionName(ThisOsRelease());
}

std::string GetWindowsEdition() {
  return OsEditionName(ThisOsRelease());
}

std::string GetOsVersion() {
  static const std::string version =
      OsVersionText(GetWindowsVersionName(), GetOSName(), GetWindowsEdition());
  return version;
}

std::vector<DisplayAdapter> ListDisplayAdapters(const std::string& pci_devices) {
  namespace fs = std::filesystem;
  std::vector<DisplayAdapter> adapters;
  std::vector<fs::path> devices;
  std::error_code error;
  // With the error code a folder that cannot be opened gives an empty range instead of an
  // exception, and so an empty list.
  for (const auto& entry : fs::directory_iterator(pci_devices, error))
    devices.push_back(entry.path());
  // The directory iterator promises no order; sorting keeps the adapter order, and so the joined
  // GPU name, stable between runs.
  std::sort(devices.begin(), devices.end());
  for (const fs::path& device : devices) {
    // PCI class 0x03xxxx: display controllers.
    if (ReadFileText((device / "class").string()).compare(0, 4, "0x03") != 0)
      continue;
    // Turns the text "0x10de\n" into "10de". Without a line end, find gives npos and substr keeps
    // the whole text; a missing file gives an empty id.
    auto id = [&device](const char* file) {
      std::string text = ReadFileText((device / file).string());
      text = text.substr(0, text.find('\n'));
      return text.compare(0, 2, "0x") == 0 ? text.substr(2) : text;
    };
    DisplayAdapter adapter;
    adapter.vendor = id("vendor");
    adapter.name = adapter.vendor + ":" + id("device");
    adapter.device_path = device.string();
    // Without this file the text is empty and dedicated_mb keeps its 0. The value is in bytes, so
    // the shift by 20 makes megabytes: 8589934592 gives 8192.
    const std::string vram = ReadFileText((device / "mem_info_vram_total").string());
    if (!vram.empty() && std::isdigit(static_cast<unsigned char>(vram[0])))
      adapter.dedicated_mb = std::strtoull(vram.c_str(), nullptr, 10) >> 20;
    adapters.push_back(adapter);
  }
  return adapters;
}

std::string GetGpuName() {
  static const std::string gpus = [] {
    std::vector<std::string> names;
    for (const DisplayAdapter& adapter : ListDisplayAdapters())
      names.push_back(adapter.name);
    return JoinAdapterNames(names);
  }();
  return gpus;
}

std::string GetCpuType() {
  static const std::string brand = [] {
    // The brand takes up to 48 bytes; the 49th stays 0 so that the buffer is a terminated string
    // even when all of them are used.
    char buffer[49] = {0};
#if defined(__x86_64__) || defined(__i386__)
    // The extended leaves must be known to exist before they are queried. Below 0x80000004 the
    // buffer stays empty and the fallback text is returned.
    unsigned int max_leaf = __get_cpuid_max(0x80000000, nullptr);
    if (max_leaf >= 0x80000004) {
      for (unsigned int i = 0; i < 3; ++i) {
        unsigned int registers[4] = {0, 0, 0, 0};
        __cpuid(0x80000002 + i, registers[0], registers[1], registers[2], registers[3]);
        // Each leaf yields 16 characters in the order EAX, EBX, ECX, EDX; leaf 0x80000003, with i
        // = 1, fills bytes 16 to 31.
        memcpy(buffer + i * 16, registers, 16);
      }
    }
#endif
    std::string text(buffer);
    return text.empty() ? std::string("unknown cpu type") : text;
  }();
  return brand;
}

double GetTotalMemoryMB() {
  // A failed read is kept too: the answer then stays 0 for the life of the process.
  static const double total = ParseMemTotalMB(ReadFileText("/proc/meminfo"));
  return total;
}

}  // namespace util
