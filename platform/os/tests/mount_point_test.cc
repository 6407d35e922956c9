/*
 * Checks how a path is matched to its mount point and how free space is measured for it. Matching
 * runs on fixed mountinfo text, so it does not depend on the machine; the remaining tests use real
 * folders, and the last replaces the measurement with a function.
 */
#include "platform/os/mount_point.h"

#include <errno.h>
#include <sys/statvfs.h>

#include <string>

#include <gtest/gtest.h>

#include "testing/support/temp_folder.h"

namespace platform {
namespace os {
namespace {

TEST(MountPoint, LongestListedParentWins) {
  const std::string kMountInfo =
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "30 22 8:2 / /home rw shared:2 - ext4 /dev/sda2 rw\n"
      "31 30 8:3 / /home/ann rw shared:3 - ext4 /dev/sda3 rw\n"
      "32 22 8:4 / /media/usb\\040disk rw shared:4 - vfat /dev/sdb1 rw\n"
      "broken line\n";
  // A match must end at a path separator: /home/anna begins with the text /home/ann but belongs to
  // /home. The \040 in the list is an octal escape for a space, so /media/usb alone matches only
  // the root.
  const struct {
    const char* path;
    const char* expected;
  } kCases[] = {
      {"/home/ann/app/1.0.0.1", "/home/ann"},
      {"/home/ann", "/home/ann"},
      {"/home/anna/app", "/home"},
      {"/home", "/home"},
      {"/opt/app", "/"},
      {"/media/usb disk/x", "/media/usb disk"},
      {"/media/usb", "/"},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(MountPointFromMountInfo(c.path, kMountInfo), c.expected) << c.path;
}

TEST(MountPoint, PathsThatDoNotExistYetUseTheirNearestFolder) {
  zarn_testing::TempFolder folder;
  const std::string missing = folder.Path("not/yet/there");
  EXPECT_EQ(NearestExistingFolder(missing), folder.path());
  // A path below a plain file skips that file too and ends at the folder holding it.
  EXPECT_EQ(NearestExistingFolder(folder.WriteFile("file", "x") + "/below"), folder.path());
  EXPECT_EQ(NearestExistingFolder("relative/path"), "");
  EXPECT_EQ(MountPointOfPath("relative"), "");
  EXPECT_EQ(MountPointOfPath("/"), "/");
  EXPECT_EQ(MountPointOfPath(missing), MountPointOfPath(folder.path()));
  EXPECT_EQ(MountPointOfPath("/proc/self"), "/proc");

  FreeSpace space;
  ASSERT_EQ(GetFreeSpace(missing, &space), 0);
  struct statvfs info;
  ASSERT_EQ(statvfs(folder.path().c_str(), &info), 0);
  // File systems may reserve blocks for root, so the caller's share can be smaller than the total.
  EXPECT_LE(space.available_to_caller, space.total_free);
  EXPECT_GT(space.total_free, 0u);
  EXPECT_EQ(GetFreeSpace("relative", &space), ENOENT);
}

TEST(MountPoint, ProviderStandsInForTheMeasurement) {
  SetFreeSpaceProviderForTesting([](const std::string& path, FreeSpace* space) {
    if (path.find("full") != std::string::npos)
      return ENOSPC;
    // Figures derived from the path prove it arrived unchanged: "/a/b" has 4 characters, giving 4
    // and 8.
    space->available_to_caller = path.size();
    space->total_free = path.size() * 2;
    return 0;
  });
  FreeSpace space;
  EXPECT_EQ(GetFreeSpace("/a/b", &space), 0);
  EXPECT_EQ(space.available_to_caller, 4u);
  EXPECT_EQ(space.total_free, 8u);
  EXPECT_EQ(GetFreeSpace("/full", &space), ENOSPC);
  // The provider is shared state and must be removed, or later tests would get its figures.
  SetFreeSpaceProviderForTesting(nullptr);
  EXPECT_EQ(GetFreeSpace("/full", &space), 0);
}

}  // namespace
}  // namespace os
}  // namespace platform
