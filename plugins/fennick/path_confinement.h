// Paths from the pages stay inside their root: each is normalised with its
// symbolic links resolved before it is compared.
#ifndef PLUGINS_FENNICK_PATH_CONFINEMENT_H_
#define PLUGINS_FENNICK_PATH_CONFINEMENT_H_

#include <string>
#include <vector>

namespace fennick {

// true when |path| is absolute and, normalised, lies below |root| (|root|
// itself counts only when |allow_root|).
bool IsInsideRoot(const std::string& root, const std::string& path, bool allow_root);
bool IsInsideAnyRoot(const std::vector<std::string>& roots, const std::string& path);
// A single file-name component: no "/" or "\", not empty, "." or "..".
bool IsSingleName(const std::string& name);

}  // namespace fennick

#endif  // PLUGINS_FENNICK_PATH_CONFINEMENT_H_
