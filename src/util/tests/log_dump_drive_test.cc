#include "src/util/log_dump_drive.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "testing/support/temp_folder.h"

namespace util {
namespace {

namespace fs = std::filesystem;

// A machine with one more drive: |drive| stands for a mount point, which only
// the mount list makes one (this machine cannot mount). Paths are resolved,
// as the kernel lists them.
class LogDumpDriveTest : public ::testing::Test {
 protected:
  LogDumpDriveTest() {
    char* resolved = realpath(folder_.path().c_str(), nullptr);
    root_ = resolved;
    free(resolved);
    drive_ = root_ + "/drive";
    fs::create_directories(drive_);
    fs::create_directories(root_ + "/other");
    fs::create_directories(drive_ + "/sub");
  }

  // The mount points: the root file system and the drive.
  LogDumpDrive::MountPointReader Mounts(int* reads = nullptr) {
    std::vector<std::string> mounts = {"/", drive_};
    return [mounts, reads] {
      if (reads)
        ++*reads;
      return mounts;
    };
  }

  zarn_testing::TempFolder folder_;
  std::string root_;
  std::string drive_;
};

TEST_F(LogDumpDriveTest, OnlyAMountPointIsADrive) {
  fs::create_directory_symlink(drive_, root_ + "/link");
  fs::create_directory_symlink(root_ + "/other", root_ + "/link_out");
  struct Case {
    std::string configured;
    std::string drive;  // empty: refused
  } cases[] = {
      {drive_, drive_},
      {drive_ + "/", drive_},
      {root_ + "/link", drive_},             // a link to the mount point is that mount point
      {drive_ + "/../drive", drive_},
      {drive_ + "/sub/..", drive_},
      {drive_ + "/../other", ""},            // ".." leads out of the drive
      {drive_ + "/sub", ""},                 // a folder on the drive is no drive
      {root_ + "/link_out", ""},             // a link to a folder that is no mount point
      {root_ + "/missing", ""},
      {"/", "/"},
      // Drive letters, relative paths and texts with a NUL name nothing here.
      {"D", ""}, {"d:", ""}, {"1", ""}, {":", ""}, {"", ""}, {"drive", ""},
      {drive_ + std::string("\0/x", 3), ""},
  };
  const std::vector<std::string> mounts = {"/", drive_};
  for (const Case& c : cases) {
    std::string why;
    EXPECT_EQ(c.drive, ResolveLogDumpDrive(c.configured, mounts, &why)) << c.configured;
    EXPECT_EQ(c.drive.empty(), !why.empty()) << c.configured << ": " << why;
  }
}

TEST_F(LogDumpDriveTest, APathMovesBelowTheDrive) {
  struct Case {
    const char* drive;
    const char* path;
    const char* moved;
  } cases[] = {
      {"/mnt/d", "/home/me/.local/share", "/mnt/d/home/me/.local/share"},
      {"/mnt/d", "", "/mnt/d"},                         // an empty path becomes the drive
      {"/", "/home/me", "/home/me"},                    // the root drive moves nothing
      {"/mnt/d", "/mnt/d/me", "/mnt/d/me"},             // already on the drive
      {"/mnt/d", "/mnt/d", "/mnt/d"},
      {"/mnt/d", "/mnt/dx/me", "/mnt/d/mnt/dx/me"},     // another folder, not the drive
      {"/mnt/d", "/../../etc", "/mnt/d/etc"},           // ".." never leaves the drive
      {"/mnt/d", "/home/me/../../..", "/mnt/d"},
      {"/mnt/d", "/home//me/./x/", "/mnt/d/home/me/x"},
      {"/mnt/d", "relative/x", "relative/x"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.moved, MoveToDrive(c.drive, c.path)) << c.drive << " " << c.path;
}

// The decision is made once, at the first call; later calls apply it, whatever
// the mounts or the configured value are by then.
TEST_F(LogDumpDriveTest, DecidedOnceAtTheFirstCall) {
  const std::string data = root_ + "/home/me/.local/share";
  int reads = 0;
  LogDumpDrive accepted(drive_, Mounts(&reads));
  std::string path = data;
  ASSERT_TRUE(accepted.Apply(&path)) << accepted.refusal();
  EXPECT_EQ(drive_ + data, path);
  EXPECT_EQ("", accepted.refusal());
  // The folders are made, as this user's own and private to it.
  struct stat info;
  ASSERT_EQ(0, lstat(path.c_str(), &info));
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(geteuid(), info.st_uid);
  EXPECT_EQ(0700u, info.st_mode & 0777);
  ASSERT_EQ(0, lstat((drive_ + root_).c_str(), &info));
  EXPECT_EQ(0700u, info.st_mode & 0777);
  for (int i = 0; i < 3; ++i) {
    std::string again = data;
    EXPECT_TRUE(accepted.Apply(&again));
    EXPECT_EQ(drive_ + data, again);
  }
  std::string empty;
  EXPECT_TRUE(accepted.Apply(&empty));
  EXPECT_EQ(drive_, empty);
  std::string relative = "x/y";
  EXPECT_FALSE(accepted.Apply(&relative));
  EXPECT_EQ("x/y", relative);
  EXPECT_EQ(1, reads);

  // A value that names no mount point changes nothing, now or later, even
  // once the mount list would name it.
  bool mounted = false;
  const std::string later_drive = root_ + "/other";
  LogDumpDrive refused(later_drive, [&mounted, later_drive] {
    return mounted ? std::vector<std::string>{"/", later_drive} : std::vector<std::string>{"/"};
  });
  path = data;
  EXPECT_FALSE(refused.Apply(&path));
  EXPECT_EQ(data, path);
  EXPECT_NE(std::string::npos, refused.refusal().find("is not a mount point")) << refused.refusal();
  mounted = true;
  EXPECT_FALSE(refused.Apply(&path));
  EXPECT_EQ(data, path);
  EXPECT_FALSE(fs::exists(later_drive + root_));

  // Nothing configured: the mounts are not even read.
  reads = 0;
  LogDumpDrive none("", Mounts(&reads));
  path = data;
  EXPECT_FALSE(none.Apply(&path));
  EXPECT_EQ(data, path);
  EXPECT_EQ("", none.refusal());
  EXPECT_EQ(0, reads);

  // An unreadable mount list names no drive.
  LogDumpDrive unreadable(drive_, [] { return std::vector<std::string>(); });
  path = data;
  EXPECT_FALSE(unreadable.Apply(&path));
  EXPECT_EQ(data, path);
  EXPECT_NE("", unreadable.refusal());
}

// A drive is used only where no other user can change where the moved path
// leads: a link on the way, a folder others may write to (not sticky) or a
// folder of another user refuses the drive, and nothing is written through
// them.
TEST_F(LogDumpDriveTest, ADriveWhereOthersCouldRedirectThePathIsRefused) {
  const std::string data = "/home/me/.local/share";
  struct Case {
    const char* name;
    std::function<void()> prepare;
    bool accepted;
  } cases[] = {
      {"a link on the way",
       [this] {
         fs::create_directories(drive_ + "/home");
         fs::create_directory_symlink(root_ + "/other", drive_ + "/home/me");
       },
       false},
      {"the last folder a link",
       [this] {
         fs::create_directories(drive_ + "/home/me/.local");
         fs::create_directory_symlink(root_ + "/other", drive_ + "/home/me/.local/share");
       },
       false},
      {"a folder anyone may write to",
       [this] {
         fs::create_directories(drive_ + "/home");
         chmod((drive_ + "/home").c_str(), 0777);
       },
       false},
      {"the drive itself open to anyone",
       [this] { chmod(drive_.c_str(), 0777); },
       false},
      {"a sticky folder anyone may write to",
       [this] {
         fs::create_directories(drive_ + "/home");
         chmod((drive_ + "/home").c_str(), 01777);
       },
       true},
      {"a file on the way",
       [this] {
         fs::create_directories(drive_ + "/home");
         folder_.WriteFile("drive/home/me", "x");
       },
       false},
      {"nothing there yet", [] {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    fs::remove_all(drive_ + "/home", ignored);
    fs::remove_all(root_ + "/other", ignored);
    fs::create_directories(root_ + "/other");
    chmod(drive_.c_str(), 0755);
    c.prepare();
    LogDumpDrive drive(drive_, Mounts());
    std::string path = data;
    EXPECT_EQ(c.accepted, drive.Apply(&path)) << drive.refusal();
    EXPECT_EQ(c.accepted ? drive_ + data : data, path);
    EXPECT_EQ(c.accepted, drive.refusal().empty()) << drive.refusal();
    EXPECT_TRUE(fs::is_empty(root_ + "/other"));
  }
}

// Folders of another user on the way (as root, who can make them).
TEST_F(LogDumpDriveTest, AFolderOfAnotherUserOnTheWayRefusesTheDrive) {
  if (geteuid() != 0)
    GTEST_SKIP() << "only root can give a folder to another user";
  const uid_t nobody = 65534;
  for (const char* owned : {"/home", "/home/me/.local/share"}) {
    SCOPED_TRACE(owned);
    std::error_code ignored;
    fs::remove_all(drive_ + "/home", ignored);
    fs::create_directories(drive_ + owned);
    chmod((drive_ + "/home").c_str(), 0755);
    ASSERT_EQ(0, chown((drive_ + owned).c_str(), nobody, nobody));
    LogDumpDrive drive(drive_, Mounts());
    std::string path = "/home/me/.local/share";
    EXPECT_FALSE(drive.Apply(&path));
    EXPECT_EQ("/home/me/.local/share", path);
    EXPECT_NE(std::string::npos, drive.refusal().find("cannot be made as this user's own"))
        << drive.refusal();
  }
}

}  // namespace
}  // namespace util
