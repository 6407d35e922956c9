// Real zip files for the tests of everything that installs packages.
#ifndef TESTING_SUPPORT_ZIP_BUILDER_H_
#define TESTING_SUPPORT_ZIP_BUILDER_H_

#include <string>
#include <utility>
#include <vector>

namespace zarn_testing {

// Writes a zip with these (name, content) entries, names stored as given.
bool MakeZip(const std::string& path,
             const std::vector<std::pair<std::string, std::string>>& entries);
// One entry: a name ending in "/" is a folder entry; a symbolic link made on
// Unix holds its target as content.
struct ZipEntry {
  std::string name;
  std::string content;
  bool symbolic_link = false;
  // The permission bits a file entry carries (0: 0644).
  unsigned mode = 0;
};
bool MakeZipEntries(const std::string& path, const std::vector<ZipEntry>& entries);
// The bytes of such a zip.
std::string ZipEntriesBytes(const std::vector<ZipEntry>& entries);

// The zip's bytes.
std::string ZipBytes(const std::vector<std::pair<std::string, std::string>>& entries);

}  // namespace zarn_testing

#endif  // TESTING_SUPPORT_ZIP_BUILDER_H_
