// Packs skin forms into a skin.dat the way the build does (cmake -E tar
// --format=zip), so dialog tests read archives made by the real packer.
#ifndef TESTING_SUPPORT_SKIN_ARCHIVE_BUILDER_H_
#define TESTING_SUPPORT_SKIN_ARCHIVE_BUILDER_H_

#include <string>
#include <utility>
#include <vector>

namespace zarn_testing {

// Writes each (file name, content) into |folder| and packs them into
// |folder|/skin.dat under their plain names. Returns the archive's path, or
// empty on failure. |cmake| is the cmake program.
std::string BuildSkinArchive(const std::string& cmake,
                             const std::string& folder,
                             const std::vector<std::pair<std::string, std::string>>& forms);

}  // namespace zarn_testing

#endif  // TESTING_SUPPORT_SKIN_ARCHIVE_BUILDER_H_
