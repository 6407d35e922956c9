/*
 * Loads a test library from the program's own folder and checks both ways of reporting trouble:
 * Load returns an errno value and fills an optional text, while a failed GetSymbol returns null
 * and leaves its reason in last_error().
 */
#include "platform/os/dynamic_library.h"

#include <errno.h>

#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "platform/os/folders.h"

namespace platform {
namespace os {
namespace {

// Based on the program's folder, not the working directory, so the tests can be started from
// anywhere.
std::string TestLibraryPath() {
  return GetProgramFolder() + "/libos_test_library.so";
}

TEST(DynamicLibrary, LoadsAndCallsAnExportedFunction) {
  std::unique_ptr<DynamicLibrary> library;
  std::string error_text;
  ASSERT_EQ(0, DynamicLibrary::Load(TestLibraryPath(), &library, &error_text)) << error_text;
  using AnswerFunction = int (*)();
  auto answer = reinterpret_cast<AnswerFunction>(library->GetSymbol("OsTestLibraryAnswer"));
  ASSERT_NE(nullptr, answer);
  EXPECT_EQ(42, answer());
  EXPECT_EQ("", library->last_error());
}

TEST(DynamicLibrary, MissingSymbolGivesNullAndAReason) {
  std::unique_ptr<DynamicLibrary> library;
  ASSERT_EQ(0, DynamicLibrary::Load(TestLibraryPath(), &library));
  EXPECT_EQ(nullptr, library->GetSymbol("NoSuchFunction"));
  EXPECT_NE(std::string::npos, library->last_error().find("NoSuchFunction"));
}

TEST(DynamicLibrary, MissingFileFailsWithTheLoaderText) {
  std::unique_ptr<DynamicLibrary> library;
  std::string error_text;
  EXPECT_EQ(ENOENT,
            DynamicLibrary::Load(GetProgramFolder() + "/libnot_there.so", &library, &error_text));
  EXPECT_EQ(nullptr, library);
  // The text has to name the file, which ENOENT alone cannot do.
  EXPECT_NE(std::string::npos, error_text.find("libnot_there.so"));
}

}  // namespace
}  // namespace os
}  // namespace platform
