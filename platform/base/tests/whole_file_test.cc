#include "platform/base/whole_file.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/support/temp_folder.h"

namespace {

TEST(WholeFile, ReadsEveryByteAndFailsOnWhatIsNoFile) {
  zarn_testing::TempFolder folder;
  std::string body(200000, 'x');
  body[7] = '\0';
  const std::string path = folder.WriteFile("big.bin", body);
  const std::string empty = folder.WriteFile("empty", "");
  std::string contents = "old";
  ASSERT_TRUE(platform::base::ReadWholeFile(path, &contents));
  EXPECT_EQ(contents, body);
  ASSERT_TRUE(platform::base::ReadWholeFile(empty, &contents));
  EXPECT_TRUE(contents.empty());
  for (const std::string& bad : {folder.Path("missing"), folder.path()}) {
    contents = "old";
    EXPECT_FALSE(platform::base::ReadWholeFile(bad, &contents)) << bad;
    EXPECT_TRUE(contents.empty()) << bad;
  }
}

}  // namespace
