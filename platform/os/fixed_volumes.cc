/*
 * Lists mount points of local block devices by parsing the kernel's mount table, unless an
 * override is set. ListFixedVolumes reads the table and passes its text to ParseFixedVolumes,
 * which works on text alone. The override and its flag share one mutex.
 */
#include "platform/os/fixed_volumes.h"

#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

namespace platform {
namespace os {
namespace {

std::mutex g_override_mutex;
// Kept apart from the list so that an empty override still counts as one.
bool g_has_override = false;
std::vector<std::string> g_override;

// Mount fields escape blanks and backslashes as octal (\040).
std::string Unescape(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      int value = 0;
      bool octal = true;
      for (size_t k = 1; k <= 3; ++k) {
        char c = field[i + k];
        if (c < '0' || c > '7') {
          octal = false;
          break;
        }
        // For \040 the value goes 0, 4, 32, which is a blank.
        value = value * 8 + (c - '0');
      }
      if (octal) {
        out.push_back(static_cast<char>(value));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

}  // namespace

std::vector<std::string> ParseFixedVolumes(const std::string& mounts_text) {
  std::istringstream in(mounts_text);
  std::string line;
  std::string root_device;
  std::vector<std::pair<std::string, std::string>> mounts;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string device, mount_point;
    if (!(fields >> device >> mount_point))
      continue;
    // Unescaped only after the split, since a decoded blank would break the field in two.
    device = Unescape(device);
    mount_point = Unescape(mount_point);
    if (mount_point == "/")
      root_device = device;
    if (device.compare(0, 5, "/dev/") == 0 && device.compare(0, 9, "/dev/loop") != 0)
      mounts.emplace_back(device, mount_point);
  }
  std::vector<std::string> volumes;
  std::set<std::string> seen;
  // A second pass, because the root's line may come after other mounts of the same device.
  for (const auto& mount : mounts) {
    if (mount.first == root_device || mount.second == "/")
      continue;
    // Stacked mounts repeat a mount point; the first keeps its place in the order.
    if (seen.insert(mount.second).second)
      volumes.push_back(mount.second);
  }
  return volumes;
}

std::vector<std::string> ListFixedVolumes() {
  {
    std::lock_guard<std::mutex> lock(g_override_mutex);
    if (g_has_override)
      return g_override;
  }
  std::ifstream in("/proc/self/mounts");
  std::stringstream text;
  text << in.rdbuf();
  return ParseFixedVolumes(text.str());
}

void SetFixedVolumesOverride(const std::vector<std::string>* volumes) {
  std::lock_guard<std::mutex> lock(g_override_mutex);
  g_has_override = volumes != nullptr;
  g_override = volumes ? *volumes : std::vector<std::string>();
}

}  // namespace os
}  // namespace platform
