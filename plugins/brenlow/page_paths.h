// Paths that pages hand the SDK, normalised and kept inside the folders the
// client owns.
#ifndef PLUGINS_BRENLOW_PAGE_PATHS_H_
#define PLUGINS_BRENLOW_PAGE_PATHS_H_

#include <string>

namespace brenlow {

// |folder| made absolute and clean with the links of its existing part
// resolved, if that lies inside <LocalAppData>/zego_log or the client's data
// folder <LocalAppData>/zarnclient/tarvolesk (themselves resolved).
// |normalised| is what the SDK is given.
bool NormaliseLogFolder(const std::string& folder, std::string* normalised);
// An existing regular file, after resolving links, inside the client's data
// folder or the program's folder (a watermark picture, a media file a player
// opens); |canonical| gets the path with links resolved, which is what the
// SDK is given.
bool CanonicalMediaFile(const std::string& path, std::string* canonical);

}  // namespace brenlow

#endif  // PLUGINS_BRENLOW_PAGE_PATHS_H_
