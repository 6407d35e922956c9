/*
 * Decides whether a path lies inside a root by resolving both and comparing them component by
 * component. A path that cannot be resolved counts as outside.
 */
#include "plugins/fennick/path_confinement.h"

#include <filesystem>
#include <system_error>

namespace fennick {
namespace {

namespace fs = std::filesystem;

bool Normalise(const std::string& path, fs::path* out) {
  // A relative path would be resolved against the current directory, so it is refused.
  if (path.empty() || path[0] != '/')
    return false;
  std::error_code error;
  // Resolves the part that exists and keeps the rest, so a file not yet created can be checked
  // too.
  fs::path normal = fs::weakly_canonical(fs::path(path), error);
  if (error)
    return false;
  *out = normal.lexically_normal();
  return true;
}

}  // namespace

bool IsInsideRoot(const std::string& root, const std::string& path, bool allow_root) {
  fs::path base;
  fs::path target;
  if (root.empty() || !Normalise(root, &base) || !Normalise(path, &target))
    return false;
  std::vector<std::string> base_parts;
  std::vector<std::string> target_parts;
  for (const fs::path& part : base) {
    // A trailing slash yields an empty last component; dropping it makes "/a/" equal to "/a".
    if (!part.empty())
      base_parts.push_back(part.string());
  }
  for (const fs::path& part : target) {
    if (!part.empty())
      target_parts.push_back(part.string());
  }
  if (target_parts.size() < base_parts.size())
    return false;
  // Whole components are compared, so "/data/ab" is not inside "/data/a" although its text begins
  // with it.
  for (size_t i = 0; i < base_parts.size(); ++i) {
    if (base_parts[i] != target_parts[i])
      return false;
  }
  const size_t deeper = target_parts.size() - base_parts.size();
  return allow_root || deeper > 0;
}

bool IsInsideAnyRoot(const std::vector<std::string>& roots, const std::string& path) {
  for (const std::string& root : roots) {
    if (IsInsideRoot(root, path, true))
      return true;
  }
  return false;
}

bool IsSingleName(const std::string& name) {
  // An embedded NUL is refused as well, because C file calls would end the name there.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string::npos && name.find('\0') == std::string::npos;
}

}  // namespace fennick
