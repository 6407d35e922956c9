/*
 * Builds a real zip in a temporary folder and runs ReadSkinEntry over a table of archives and
 * entry names, checking both the error code and the string left behind.
 */
#include "platform/dui/skin_archive.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/support/skin_archive_builder.h"
#include "testing/support/temp_folder.h"

namespace platform {
namespace dui {
namespace {

TEST(SkinArchive, ReadsEntriesWithoutExtractingAndRefusesTheRest) {
  zarn_testing::TempFolder folder;
  const std::string form(70000, 'f');  // more than one read buffer
  std::string archive =
      zarn_testing::BuildSkinArchive(CMAKE_PROGRAM, folder.path(), {{"a_form.xml", form},
                                                               {"b_form.xml", "<ui/>"}});
  ASSERT_FALSE(archive.empty());
  std::string not_zip = folder.WriteFile("not_zip.dat", "just text, no zip");

  // B_FORM.XML differs from a stored entry by case alone, which pins the exact-case lookup.
  struct Case {
    std::string archive;
    std::string entry;
    int error;
    std::string contents;
  } const kCases[] = {
      {archive, "a_form.xml", kSkinOk, form},
      {archive, "b_form.xml", kSkinOk, "<ui/>"},
      {archive, "B_FORM.XML", kSkinEntryMissing, ""},
      {archive, "c_form.xml", kSkinEntryMissing, ""},
      {not_zip, "a_form.xml", kSkinArchiveUnreadable, ""},
      {folder.Path("none.dat"), "a_form.xml", kSkinArchiveUnreadable, ""},
  };
  for (const Case& c : kCases) {
    // The string starts non-empty, so the failing rows also prove that a failed read clears what
    // the caller passed in.
    std::string contents = "stale";
    EXPECT_EQ(c.error, ReadSkinEntry(c.archive, c.entry, &contents)) << c.archive << c.entry;
    // A mismatch prints just the entry name, where EXPECT_EQ would dump strings of up to 70000
    // characters.
    EXPECT_TRUE(contents == c.contents) << c.entry;
  }
}

}  // namespace
}  // namespace dui
}  // namespace platform
