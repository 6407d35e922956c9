#include "platform/os/atomic_file.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/base/whole_file.h"
#include "testing/support/killed_write.h"
#include "testing/support/temp_folder.h"

namespace {

// The stores' files (registry, task store, configuration) are the user's own: made private,
// written whatever the length of their name, and a write killed midway leaves nothing once the
// next write in the folder is done.
TEST(AtomicFile, PrivateWholeFilesOfAnyNameAndNoLeftovers) {
  zarn_testing::TempFolder folder;
  // A write killed midway in an earlier run; this run's first write there removes what it left.
  ASSERT_TRUE(zarn_testing::KillWriteAt(platform::base::WholeFileWriter::kStepWritten, [&] {
    platform::os::WriteFileAtomically(folder.Path("store.json"), "{\"cut\": true}");
  }));
  const std::string longest = folder.Path(std::string(255, 's'));
  for (const std::string& path : {folder.Path("store.json"), longest}) {
    ASSERT_EQ(platform::os::WriteFileAtomically(path, "{}"), 0) << path.size();
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
  int entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    ++entries;
    EXPECT_FALSE(platform::base::IsWholeFileTemporaryName(entry.path().filename())) << entry;
  }
  EXPECT_EQ(entries, 2);

  // Failures are errno values, and the name is left as it was.
  EXPECT_EQ(platform::os::WriteFileAtomically(folder.Path("missing/store.json"), "{}"), ENOENT);
  std::filesystem::create_directories(folder.Path("dir"));
  EXPECT_EQ(platform::os::WriteFileAtomically(folder.Path("dir"), "{}"), EISDIR);
  EXPECT_TRUE(std::filesystem::is_directory(folder.Path("dir")));
}

}  // namespace
