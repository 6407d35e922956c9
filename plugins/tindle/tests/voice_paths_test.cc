// The voice plug-in's checks on page input, and its decoder id pool.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "plugins/tindle/decoder_id_pool.h"
#include "plugins/tindle/voice_paths.h"
#include "testing/support/temp_folder.h"

namespace tindle {
namespace {

// The result depends on the folder two levels above Tindle: extensions gives its sibling
// localpages/resource, plugins gives its own resource folder. A path without a part named exactly
// Tindle is refused.
TEST(VoicePaths, ResourceFolder) {
  struct Case {
    const char* module;
    bool ok;
    const char* folder;
  } kCases[] = {
      {"/d/extensions/tn_demo/Tindle/1.0.0.1/", true, "/d/localpages/resource/"},
      {"/d/extensions/tn123/Tindle/1.0.0.1/", true, "/d/localpages/resource/"},
      {"/d/extensions/tn_demo_99/Tindle/1.0.0.1/", true, "/d/localpages/resource/"},
      {"/d/plugins/tn_demo/Tindle/1.0.0.1/", true, "/d/plugins/resource/"},
      {"/d/extensions/tn_demo/Tindlex/1.0/", false, ""},
      {"/d/extensions/tn_demo/1.0/", false, ""},
  };
  for (const Case& c : kCases) {
    std::string folder;
    EXPECT_EQ(ResourceFolder(c.module, &folder), c.ok) << c.module;
    if (c.ok) {
      EXPECT_EQ(folder, c.folder) << c.module;
    }
  }
}

TEST(VoicePaths, HeaderLinesKeysAndNames) {
  for (const char* good : {"token: abc", "X-Auth:v", "token: "})
    EXPECT_TRUE(IsValidHeaderLine(good)) << good;
  // A CR or LF in the value would start a second header, as X: b does here. The name before the
  // colon must be present and hold no space.
  for (const char* bad : {"", "token", ": v", "to ken: v", "token: a\r\nX: b", "token: a\nb"})
    EXPECT_FALSE(IsValidHeaderLine(bad)) << bad;
  // The length of 10 keeps the NUL and the b behind it. Without it the string would end at "token:
  // a", which is a valid line.
  EXPECT_FALSE(IsValidHeaderLine(std::string("token: a\0b", 10)));

  for (const char* good : {"a", "rec/1.wav", "a..b/c"})
    EXPECT_TRUE(IsValidObjectKey(good)) << good;
  // Dots are refused only as a whole part of the key: a/../b fails, while a..b/c above passes.
  for (const char* bad : {"", "/a", "a/../b", "./a", "a/.", "a\tb"})
    EXPECT_FALSE(IsValidObjectKey(bad)) << bad;
  EXPECT_FALSE(IsValidObjectKey(std::string(1024, 'k')));

  for (const char* good : {"a.wav", "..a"})
    EXPECT_TRUE(IsSingleFileName(good)) << good;
  for (const char* bad : {"", ".", "..", "a/b", "a\\b"})
    EXPECT_FALSE(IsSingleFileName(bad)) << bad;
}

TEST(VoicePaths, PathsMustResolveInsideARoot) {
  zarn_testing::TempFolder temp;
  const std::string root = temp.path() + "/root/";
  std::filesystem::create_directories(root + "in");
  std::filesystem::create_directories(temp.path() + "/out");
  ASSERT_EQ(symlink((temp.path() + "/out").c_str(), (root + "link").c_str()), 0);
  // Traced for a\..\..\x: into a, back to the root, then above it, so the path is refused although
  // its text begins with the root.
  struct Case {
    std::string path;
    std::string resolved;  // empty: refused
    const char* why;
  } const cases[] = {
      {root + "in/x.bin", root + "in/x.bin", "inside"},
      {root + "new/deeper/x.bin", root + "new/deeper/x.bin", "folders still to make"},
      {root + "in\\x.bin", root + "in/x.bin", "a Windows separator"},
      {root + "in\\..\\y.bin", root + "y.bin", "a Windows '..' that stays inside"},
      {root + "a\\..\\..\\x", "", "a Windows '..' that leads out"},
      {root + "in\\..\\..\\made_by_page\\sub\\x", "", "folders outside, Windows-named"},
      {root + "../out/x.bin", "", "a '..' that leads out"},
      {root + "link/x.bin", "", "a link leads out"},
      {temp.path() + "/rootx/a", "", "a root's name as a prefix"},
      {"in/x.bin", "", "relative"},
      {"", "", "empty"},
  };
  for (const Case& c : cases) {
    // The old text shows that a refusal empties the output, so a caller is not left holding an
    // earlier path.
    std::string resolved = "stale";
    EXPECT_EQ(ResolveInsideRoots(c.path, {root}, &resolved), !c.resolved.empty()) << c.why;
    EXPECT_EQ(resolved, c.resolved) << c.why;
  }
}

// The pool starts with three ids, hands out 2, 1 and 0, and answers -1 once empty. An id pushed
// back is the next one out.
TEST(DecoderIdPool, LastInFirstOut) {
  DecoderIdPool pool;
  EXPECT_EQ(pool.Pop(), 2);
  EXPECT_EQ(pool.Pop(), 1);
  EXPECT_EQ(pool.Pop(), 0);
  EXPECT_EQ(pool.Pop(), -1);
  pool.Push(1);
  EXPECT_EQ(pool.Pop(), 1);
}

}  // namespace
}  // namespace tindle
