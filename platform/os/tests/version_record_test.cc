/*
 * Checks ReadVersionRecord against a shared library that carries a record and against files that
 * carry none. Both tests take the library from the program folder, the first to read its fields
 * and the second to cut its bytes short, so it has to be there under that name before either runs.
 */
#include "platform/os/version_record.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include "platform/os/folders.h"
#include "testing/support/temp_folder.h"

namespace platform {
namespace os {
namespace {

std::string VersionedLibrary() {
  return GetProgramFolder() + "/libos_versioned_library.so";
}

TEST(VersionRecord, ReadsTheFieldsOfARecord) {
  std::map<std::string, std::string> fields;
  ASSERT_EQ(0, ReadVersionRecord(VersionedLibrary(), &fields));
  EXPECT_EQ("4.3.2.1", fields["file_version"]);
  EXPECT_EQ("marovel", fields["class_name"]);
  EXPECT_EQ(2u, fields.size());  // fields without a name or '=' are skipped
}

TEST(VersionRecord, FilesWithoutARecord) {
  testing::TempFolder folder;
  std::ifstream library(VersionedLibrary(), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(library)), std::istreambuf_iterator<char>());
  struct Case {
    std::string path;
    int result;
  } const kCases[] = {
      {GetProgramFolder() + "/platform_os_unit_tests", ENODATA},
      {folder.Path("missing"), ENOENT},
      {folder.WriteFile("text", "not an executable at all, but long enough to hold a header."
                                "............................................................"),
       ENOEXEC},
      {folder.WriteFile("truncated", bytes.substr(0, 100)), ENOEXEC},
      {"", ENOENT},
  };
  for (const auto& c : kCases) {
    // The map starts with an entry so that the emptiness check proves each failed read clears old
    // contents, even when the path does not exist.
    std::map<std::string, std::string> fields = {{"stale", "x"}};
    EXPECT_EQ(c.result, ReadVersionRecord(c.path, &fields)) << c.path;
    EXPECT_TRUE(fields.empty()) << c.path;
  }
}

}  // namespace
}  // namespace os
}  // namespace platform
