/*
 * Tests what the platform layer reports about executables, running processes and mounted volumes.
 * The metadata test reads the helper program and stamps a copy of it. The process tests start the
 * helper as a sleeping child and look it up by pid. The volume test feeds in a fixed mount table,
 * then replaces the live listing with an override.
 */
#include <errno.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "platform/os/executable_metadata.h"
#include "platform/os/fixed_volumes.h"
#include "platform/os/process_control.h"
#include "platform/os/process_list.h"
#include "platform/os/process_spawn.h"
#include "platform/os/tests/test_helper_paths.h"
#include "testing/support/temp_folder.h"

namespace platform {
namespace os {
namespace {

TEST(ExecutableMetadata, ReadStampAndRefuse) {
  std::map<std::string, std::string> values;
  ASSERT_EQ(ReadExecutableMetadata(TestHelperPath(), &values), 0);
  EXPECT_EQ(values[kMetadataFileVersion], "1.2.3.4");
  EXPECT_EQ(values[kMetadataWindowClass], "marovel");

  zarn_testing::TempFolder folder;
  std::string copy = folder.Path("zarnclient");
  std::filesystem::copy_file(TestHelperPath(), copy);
  ASSERT_EQ(StampExecutableMetadata(copy, {{kMetadataFileVersion, "2.0.0.10"}}), 0);
  EXPECT_EQ(ReadFileVersion(copy), "2.0.0.10");
  // An oversized value is refused with E2BIG, and the version stamped before must remain readable.
  EXPECT_EQ(StampExecutableMetadata(copy, {{kMetadataFileVersion, std::string(300, '9')}}), E2BIG);
  EXPECT_EQ(ReadFileVersion(copy), "2.0.0.10");

  struct Case {
    std::string contents;
    int result;
  };
  // The literal is split after \x7f because E is a hexadecimal digit and would otherwise be taken
  // into the escape.
  const Case kCases[] = {{"", ENODATA}, {"\x7f" "ELF garbage", ENODATA}, {"plain text", ENODATA}};
  for (const auto& c : kCases) {
    std::string path = folder.WriteFile("other", c.contents);
    EXPECT_EQ(ReadExecutableMetadata(path, &values), c.result);
    EXPECT_EQ(ReadFileVersion(path), "");
  }
  EXPECT_EQ(ReadExecutableMetadata(folder.Path("missing"), &values), ENOENT);
  EXPECT_EQ(ReadFileVersion(""), "");
  // An executable built without metadata has none.
  EXPECT_EQ(ReadFileVersion("/bin/true"), "");
}

TEST(ProcessList, ListsOwnChildrenWithParentAndPath) {
  pid_t pid = 0;
  ASSERT_EQ(SpawnProcess(HelperOptions("sleep", {"30"}), &pid), 0);
  std::vector<ProcessInfo> processes;
  ASSERT_EQ(ListUserProcesses(&processes), 0);
  bool found = false;
  for (const auto& p : processes) {
    if (p.pid == pid) {
      found = true;
      EXPECT_EQ(p.parent, getpid());
      EXPECT_EQ(p.executable, TestHelperPath());
    }
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(KillUserProcess(pid), 0);
  int exit_code = 0;
  // The wait collects the killed child. Until then its pid could still be present as a zombie, and
  // the ESRCH expected below depends on it being gone.
  EXPECT_EQ(WaitForProcessExit(pid, 10000, &exit_code), 0);
  ProcessInfo info;
  EXPECT_EQ(GetUserProcess(pid, &info), ESRCH);
}

TEST(ProcessList, AnotherUsersProcessIsNeverKilled) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to start a process as another user";
  pid_t pid = 0;
  ASSERT_EQ(SpawnProcess(HelperOptions("sleep-as-user", {"65534", "30"}), &pid), 0);
  // Wait until the child has changed its user.
  ProcessInfo info;
  // Polls for at most 500 * 10 ms, about 5 seconds. The loop ends once the lookup stops returning
  // 0, which the next check expects to be EPERM.
  for (int i = 0; i < 500 && GetUserProcess(pid, &info) == 0; ++i)
    usleep(10000);
  EXPECT_EQ(GetUserProcess(pid, &info), EPERM);
  EXPECT_EQ(KillUserProcess(pid), EPERM);
  EXPECT_TRUE(IsProcessAlive(pid));
  // KillUserProcess has just refused this pid, so the cleanup goes through KillProcess.
  KillProcess(pid);
  int exit_code = 0;
  WaitForProcessExit(pid, 10000, &exit_code);
}

TEST(FixedVolumes, LocalBlockDevicesOtherThanRoot) {
  // The entry for /var/lib/docker is dropped because its device, /dev/vda, also holds the root.
  // The loop device, proc and tmpfs are dropped as well. The bind mount of /dev/vdb1 stays, and
  // \040 is decoded to a space.
  const std::string mounts =
      "/dev/vda / ext4 rw 0 0\n"
      "proc /proc proc rw 0 0\n"
      "/dev/vdb1 /data ext4 rw 0 0\n"
      "/dev/vdb1 /data/bind ext4 rw 0 0\n"
      "/dev/vda /var/lib/docker ext4 rw 0 0\n"
      "/dev/loop0 /snap/core squashfs ro 0 0\n"
      "/dev/sdc1 /media/My\\040Disk vfat rw 0 0\n"
      "tmpfs /tmp tmpfs rw 0 0\n";
  std::vector<std::string> expected = {"/data", "/data/bind", "/media/My Disk"};
  EXPECT_EQ(ParseFixedVolumes(mounts), expected);

  std::vector<std::string> fake = {"/tmp/a", "/tmp/b"};
  SetFixedVolumesOverride(&fake);
  EXPECT_EQ(ListFixedVolumes(), fake);
  // Clearing the override brings back the real listing, so later callers do not see the fake
  // paths.
  SetFixedVolumesOverride(nullptr);
  EXPECT_NE(ListFixedVolumes(), fake);
}

}  // namespace
}  // namespace os
}  // namespace platform
