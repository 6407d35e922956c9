// Paths that pages hand the SDK, normalised and kept inside the folders the
// client owns.
#ifndef PLUGINS_BRENLOW_PAGE_PATHS_H_
#define PLUGINS_BRENLOW_PAGE_PATHS_H_

#include <string>

namespace brenlow {

// |folder| made absolute-and-clean, if it lies inside <LocalAppData>/zego_log
// or the client's data folder <LocalAppData>/zarnclient/tarvolesk.
bool NormaliseLogFolder(const std::string& folder, std::string* normalised);
// An existing regular file, after resolving links, inside the client's data
// folder or the program's folder.
bool IsAllowedWaterMarkFile(const std::string& path);
// The same rule for a media file a player opens; |canonical| gets the path
// with links resolved, which is what the SDK is given.
bool CanonicalMediaFile(const std::string& path, std::string* canonical);

}  // namespace brenlow

#endif  // PLUGINS_BRENLOW_PAGE_PATHS_H_
