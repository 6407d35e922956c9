// The machine's fixed drives, as GetLogicalDrives lists them on Windows: the
// mount points of local block devices other than the root file system's.
#ifndef PLATFORM_OS_FIXED_VOLUMES_H_
#define PLATFORM_OS_FIXED_VOLUMES_H_

#include <string>
#include <vector>

namespace platform {
namespace os {

std::vector<std::string> ListFixedVolumes();

// Replaces the answer of ListFixedVolumes (tests point it at temp folders);
// null restores the real list.
void SetFixedVolumesOverride(const std::vector<std::string>* volumes);

// The volumes as /proc/self/mounts text lists them (exposed for tests).
std::vector<std::string> ParseFixedVolumes(const std::string& mounts_text);

}  // namespace os
}  // namespace platform

#endif  // PLATFORM_OS_FIXED_VOLUMES_H_
