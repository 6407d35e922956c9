#include "plugins/hollin/unpack_staging.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "testing/support/temp_folder.h"

namespace hollin {
namespace {

namespace fs = std::filesystem;

// Every file under |folder|, by its path below it, with its content.
std::map<std::string, std::string> Files(const zarn_testing::TempFolder& temp,
                                         const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(temp.Path(folder))) {
    if (entry.is_regular_file()) {
      const std::string below = fs::relative(entry.path(), temp.Path(folder)).string();
      files[below] = temp.ReadFile(folder + "/" + below);
    }
  }
  return files;
}

int g_moves = 0;
int g_fail_at = 0;
bool CountMoves(const std::string&) {
  return ++g_moves != g_fail_at;
}

// A move that fails at any point of the move-in takes back the ones before it: the target
// holds exactly what it held. Without a failure the unpack is merged into what is there.
TEST(UnpackStaging, MoveInIsAllOrNothing) {
  const std::map<std::string, std::string> before = {
      {"a.txt", "old a"}, {"sub/b.txt", "old b"}, {"sub/keep.txt", "keep"}, {"other.txt", "o"}};
  const std::map<std::string, std::string> unpacked = {
      {"a.txt", "new a"}, {"sub/b.txt", "new b"}, {"sub/c.txt", "new c"}, {"d/e.txt", "new e"}};
  // Four moves: two files replaced, one file and one folder new.
  for (int fail_at = 0; fail_at <= 4; ++fail_at) {
    SCOPED_TRACE("failing move " + std::to_string(fail_at));
    zarn_testing::TempFolder temp;
    for (const auto& [name, content] : before)
      temp.WriteFile("root/" + name, content);
    g_moves = 0;
    g_fail_at = fail_at;
    UnpackStaging::SetBeforeMoveHookForTesting(&CountMoves);
    {
      UnpackStaging staging(temp.Path("root"));
      ASSERT_TRUE(staging.ok());
      for (const auto& [name, content] : unpacked) {
        temp.WriteFile(fs::relative(staging.folder() + "/" + name, temp.path()).string(),
                       content);
      }
      EXPECT_EQ(staging.MoveIn(), fail_at == 0);
    }
    UnpackStaging::SetBeforeMoveHookForTesting(nullptr);
    EXPECT_EQ(g_moves, fail_at == 0 ? 4 : fail_at);
    std::map<std::string, std::string> expected = before;
    if (fail_at == 0) {
      for (const auto& [name, content] : unpacked)
        expected[name] = content;
    }
    EXPECT_EQ(Files(temp, "root"), expected);
    // The staging folder and what was set aside in it are gone.
    for (const auto& entry : fs::directory_iterator(temp.path()))
      EXPECT_EQ(entry.path().filename().string(), "root");
  }
}

TEST(UnpackStaging, MissingTargetTakesTheUnpackWhole) {
  zarn_testing::TempFolder temp;
  {
    UnpackStaging staging(temp.Path("deep/root/"));
    ASSERT_TRUE(staging.ok());
    temp.WriteFile(fs::relative(staging.folder() + "/x.txt", temp.path()).string(), "x");
    EXPECT_TRUE(staging.MoveIn());
  }
  EXPECT_EQ(temp.ReadFile("deep/root/x.txt"), "x");
  for (const auto& entry : fs::directory_iterator(temp.Path("deep")))
    EXPECT_EQ(entry.path().filename().string(), "root");
}

}  // namespace
}  // namespace hollin
