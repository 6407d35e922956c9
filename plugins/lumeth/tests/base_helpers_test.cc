/*
 * Checks the folder, text and path helpers against real folders, the process's environment and its
 * own executable. The folder cases share one temporary root and run in table order, because the
 * last repeats the first to find its folders already there. The text cases are plain input and
 * output pairs. The path cases set TMPDIR before each temporary path lookup.
 */
#include "plugins/lumeth/base_helpers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testing/support/temp_folder.h"

namespace {

bool IsFolder(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

TEST(LumethHelpers, MakeDirsCreatesUpToTheLastSeparator) {
  zarn_testing::TempFolder root;
  struct Case {
    std::string path;
    int result;
    std::vector<std::string> made;
    std::vector<std::string> not_made;
  } const kCases[] = {
      {root.Path("a/b/c"), 0, {root.Path("a"), root.Path("a/b")}, {root.Path("a/b/c")}},
      {root.Path("d\\e\\"), 0, {root.Path("d"), root.Path("d/e")}, {}},
      {root.Path("x") + std::string(257, 'y') + "/z", -1, {}, {root.Path("x")}},
      {root.Path("f/g/") + std::string(257 - root.Path("f/g/").size(), 'h'), -1, {},
       {root.Path("f")}},
      {root.Path("a/b/c"), 0, {}, {}},  // everything there already
  };
  // The fourth path is 257 characters in total while its folders f and f/g have short names, so -1
  // with no f made shows the length is refused before the first folder is created.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path.size());
    EXPECT_EQ(lumeth::MakeDirs(c.path), c.result);
    for (const auto& folder : c.made)
      EXPECT_TRUE(IsFolder(folder)) << folder;
    for (const auto& folder : c.not_made)
      EXPECT_FALSE(IsFolder(folder)) << folder;
  }
  // A file in the way fails the first creation.
  root.WriteFile("file", "x");
  EXPECT_EQ(lumeth::MakeDirs(root.Path("file/sub/")), -1);
}

TEST(LumethHelpers, TextHelpers) {
  EXPECT_EQ(lumeth::DecodeUnicodeEscapes("\\u4f60\\u597D"), (std::u16string{0x4F60, 0x597D}));
  EXPECT_EQ(lumeth::DecodeUnicodeEscapes(""), std::u16string());
  EXPECT_EQ(lumeth::SplitString("a,b,,c", ","), (std::vector<std::string>{"a", "b", "", "c"}));
  EXPECT_EQ(lumeth::SplitString("a,", ","), (std::vector<std::string>{"a", ""}));
  std::string text = "aaa";
  // The replacement contains the searched text, so the search must resume after what it inserted:
  // three letters become six, where rescanning would never end.
  lumeth::ReplaceAll(&text, "a", "aa");
  EXPECT_EQ(text, "aaaaaa");
  text = "x\\y\\z";
  lumeth::ReplaceAll(&text, "\\", "/");
  EXPECT_EQ(text, "x/y/z");
  // UTF-16 with a surrogate pair to UTF-8, the pair kept as one character.
  EXPECT_EQ(lumeth::WideToLocal(u"\u4f60\U0001F600"), "\xE4\xBD\xA0\xF0\x9F\x98\x80");
  EXPECT_EQ(lumeth::AnsiToUtf8("\xff\xfe bytes"), "\xff\xfe bytes");
}

TEST(LumethHelpers, PathsAndLogFolder) {
  zarn_testing::TempFolder temp;
  zarn_testing::ScopedEnvironment environment;
  environment.Set("TMPDIR", temp.path());
  EXPECT_EQ(lumeth::GetTempPathUtf8(), temp.path() + "/");
  environment.Set("TMPDIR", "relative");
  EXPECT_EQ(lumeth::GetTempPathUtf8(), "/tmp/");

  char exe[4096];
  // readlink adds no NUL, so the string below is built from the returned length.
  const ssize_t length = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  ASSERT_GT(length, 0);
  const std::string exe_path(exe, length);
  EXPECT_EQ(lumeth::GetExePathAnsi(), exe_path);
  // Linked statically into this test, the module is the test program.
  EXPECT_EQ(lumeth::GetModulePathA(), exe_path);
  EXPECT_NE(lumeth::GetDesktopPath().back(), '/');

  const std::string with_path = lumeth::GetLogFolderFor(temp.path() + "/logs/");
  EXPECT_EQ(with_path, temp.path() + "/logs/log/");
  EXPECT_TRUE(IsFolder(with_path));
  // The word log is appended to the text as given, so without a trailing separator the result is a
  // sibling, flatlog, not a folder inside flat.
  EXPECT_EQ(lumeth::GetLogFolderFor(temp.path() + "/flat"), temp.path() + "/flatlog/");
  EXPECT_EQ(lumeth::FolderOf("/a/b/c.so"), "/a/b/");
  EXPECT_EQ(lumeth::FolderOf("c.so"), "");
}

}  // namespace
