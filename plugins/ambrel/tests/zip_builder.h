#ifndef PLUGINS_AMBREL_TESTS_ZIP_BUILDER_H_
#define PLUGINS_AMBREL_TESTS_ZIP_BUILDER_H_

#include <string>
#include <utility>
#include <vector>

namespace ambrel_test {

// Writes a zip with these (name, content) entries, names stored as given.
bool MakeZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries);
// The zip's bytes.
std::string ZipBytes(const std::vector<std::pair<std::string, std::string>>& entries);

}  // namespace ambrel_test

#endif  // PLUGINS_AMBREL_TESTS_ZIP_BUILDER_H_
