// Checks of the names that reach the extension system from pages and
// manifests before they become folder, file or table names.
#ifndef SRC_EXTENSION_COMMON_EXTENSION_NAMES_H_
#define SRC_EXTENSION_COMMON_EXTENSION_NAMES_H_

#include <string>

namespace Corvane {

// [A-Za-z0-9_]{1,64}: safe as a folder name and as an SQL table name.
bool IsValidExtensionId(const std::string& id);
// [A-Za-z0-9._-]{1,64}, but not "." or "..".
bool IsValidExtensionVersion(const std::string& version);

// A text given by pointer and length, cut at an embedded NUL.
std::string TextOfLength(const char* text, int length);

}  // namespace Corvane

#endif  // SRC_EXTENSION_COMMON_EXTENSION_NAMES_H_
