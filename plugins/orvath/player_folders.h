// Folders and machine helpers of the player plug-in: the cache folders under
// the user's local application data, the position file beside the plug-in,
// and the device description for the player library.
#ifndef PLUGINS_ORVATH_PLAYER_FOLDERS_H_
#define PLUGINS_ORVATH_PLAYER_FOLDERS_H_

#include <string>

// A cache folder name from the page: one path component, not empty, no "/"
// or "\", not "." or "..".
bool IsSafeCacheName(const std::string& name);
// <local application data>/aiplayercache/<name>, created; empty on failure.
std::string CreateCacheFolder(const std::string& name);
// Removes <local application data>/aiplayercache/<name> and everything in it,
// never following a symbolic link (a link is removed as a link).
void RemoveCacheFolder(const std::string& name);
// The folder of libOrvath.so + "/position.txt".
std::string PositionFilePath();

struct DeviceDescription {
  std::string os_name;
  std::string cpu_name;
  std::string system_type;  // "x64" or "x86"
  int memory_mb = 0;
  std::string local_ip;  // first IPv4 address of the host name, or empty
};
DeviceDescription DescribeDevice();

#endif  // PLUGINS_ORVATH_PLAYER_FOLDERS_H_
