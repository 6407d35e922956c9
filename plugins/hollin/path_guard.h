// Checks of what the page hands in before it reaches a path or a command line.
#ifndef PLUGINS_HOLLIN_PATH_GUARD_H_
#define PLUGINS_HOLLIN_PATH_GUARD_H_

#include <string>

namespace hollin {

// One path component: not empty, not "." or "..", without "/" or "\".
bool IsPlainName(const std::string& name);
// A relative path without ".." components (empty is allowed).
bool IsRelativeWithoutParent(const std::string& path);
// Whether |path| lies inside |root| once both are normalised with symbolic
// links resolved; |strictly| refuses the root itself. An empty root holds
// nothing.
bool IsInsideRoot(const std::string& path, const std::string& root, bool strictly);
// An http or https URL with a host and no control characters or blanks.
bool IsSafeDownloadUrl(const std::string& url);
// An IPv4 or IPv6 literal (without brackets).
bool IsIpLiteral(const std::string& text);
bool IsIpv6Literal(const std::string& text);

}  // namespace hollin

#endif  // PLUGINS_HOLLIN_PATH_GUARD_H_
