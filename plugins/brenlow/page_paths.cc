#include "plugins/brenlow/page_paths.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "platform/os/folders.h"
#include "plugins/brenlow/zego_records_json.h"

namespace brenlow {
namespace {

// Lexically: "." and ".." resolved, repeated "/" folded; "" for a relative
// path.
std::string Clean(const std::string& path) {
  if (path.empty() || path[0] != '/')
    return "";
  std::vector<std::string> parts;
  size_t start = 1;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos)
      end = path.size();
    const std::string part = path.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty())
        parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string clean;
  for (const auto& part : parts)
    clean += "/" + part;
  return clean.empty() ? "/" : clean;
}

bool Inside(const std::string& path, const std::string& root) {
  return !root.empty() && (path == root || path.compare(0, root.size() + 1, root + "/") == 0);
}

std::string Real(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// |clean| (absolute and clean) with the links of its existing part resolved:
// the longest existing prefix through realpath (in |*existing|), and the rest
// that does not resolve (in |*rest|, "" or starting with "/"). False when
// nothing resolves.
bool SplitExisting(const std::string& clean, std::string* existing, std::string* rest) {
  std::string prefix = clean;
  rest->clear();
  for (;;) {
    const std::string real = Real(prefix);
    if (!real.empty()) {
      *existing = real;
      return true;
    }
    const size_t slash = prefix.rfind('/');
    if (slash == std::string::npos || prefix == "/")
      return false;
    *rest = prefix.substr(slash) + *rest;
    prefix = slash == 0 ? "/" : prefix.substr(0, slash);
  }
}

std::string ResolveExisting(const std::string& clean) {
  std::string existing, rest;
  if (!SplitExisting(clean, &existing, &rest))
    return "";
  return rest.empty() ? existing : (existing == "/" ? "" : existing) + rest;
}

std::string ProgramFolder() {
  const std::string exe = Real("/proc/self/exe");
  const size_t slash = exe.rfind('/');
  return slash == std::string::npos ? "" : exe.substr(0, slash);
}

}  // namespace

bool NormaliseLogFolder(const std::string& folder, std::string* normalised) {
  const std::string clean = Clean(folder);
  const std::string app_data = Clean(GetLocalAppDataFolder());
  if (clean.empty() || app_data.empty())
    return false;
  // Resolved once: a link inside the folder that leads out of it is refused,
  // and the SDK gets the path that was checked, not the page's text.
  std::string existing, rest;
  if (!SplitExisting(clean, &existing, &rest))
    return false;
  const std::string resolved = rest.empty() ? existing : (existing == "/" ? "" : existing) + rest;
  const std::string logs = ResolveExisting(app_data + "/zego_log");
  const std::string data = ResolveExisting(app_data + "/zarnclient/tarvolesk");
  if (resolved.empty() || (!Inside(resolved, logs) && !Inside(resolved, data)))
    return false;
  // What does not exist yet is made here, one folder at a time with no link
  // followed: a name on the way that is a link (one whose target does not
  // exist yet resolves to nothing above) is refused, so no target made later
  // can receive the log.
  if (platform::os::CreateOwnFoldersBelow(existing, rest.empty() ? "" : rest.substr(1)) != 0)
    return false;
  *normalised = resolved + "/";
  return true;
}

bool CanonicalMediaFile(const std::string& path, std::string* canonical) {
  const std::string real = Real(path);
  struct stat info;
  if (real.empty() || stat(real.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
    return false;
  const std::string data = Real(GetLocalAppDataFolder() + "/zarnclient/tarvolesk");
  if (!Inside(real, data) && !Inside(real, ProgramFolder()))
    return false;
  *canonical = real;
  return true;
}

}  // namespace brenlow
