// The steps after a filled version folder, against a temporary install tree,
// real registry and task stores, and recording stand-ins for the programs
// they start.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pc_update_exe/report/run_data_reporter.h"
#include "pc_update_exe/runner/install_files.h"
#include "pc_update_exe/runner/resource_cache_stage.h"
#include "pc_update_exe/tests/post_install_fixture.h"
#include "pc_update_exe/tests/prandel_install_fixture.h"
#include "pc_update_exe/tests/test_file_systems.h"
#include "pc_update_exe/util/daemon_stop_settings.h"
#include "platform/os/ini_file.h"
#include "platform/os/mount_point.h"
#include "platform/os/registry_store.h"
#include "platform/os/task_store.h"

namespace prandel_test {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

TEST_F(PostInstallTest, FullInstallMakesTheSystemUseTheNewVersion) {
  platform::os::RegistryStore registry;
  ASSERT_EQ(registry.SetString(kMachine, key_, "Publisher", "Zarn Ltd"), 0);
  ASSERT_EQ(registry.SetString(kMachine, key_, "Comments", std::string(300, 'c')), 0);
  platform::os::TaskStore tasks;
  platform::os::ScheduledTask old_task;
  old_task.name = "TaskName_1.0.0.1";
  old_task.action_path = root_ + "/1.0.0.1/Prandel";
  ASSERT_EQ(tasks.CreateOrUpdate(old_task), 0);
  temp_.WriteFile(
      "desktop/Zarn.desktop",
      "[Desktop Entry]\nName=Zarn\nExec=/old/launcher\nIcon=zarn\n[Action x]\nExec=y\n");
  temp_.WriteFile("data/tmp/edu/unzip_dir/extensions/a/ext.js", "ext");
  temp_.WriteFile("data/tmp/edu/unzip_dir/localpages/index.html", "page");
  temp_.WriteFile("data/tmp/edu/unzip_dir/localpages/default_version.json", "{}");
  temp_.WriteFile("data/extensions/edu/stale.js", "stale");
  run_.update_mode = 0;

  EXPECT_TRUE(post_install_.Run(run_));

  EXPECT_EQ(UserValue("DisplayVersion"), "1.0.0.2");
  EXPECT_EQ(UserValue("DisplayIcon"), dest_ + "/zarnclient");
  EXPECT_EQ(UserValue("UninstallString"), dest_ + "/uninstall");
  EXPECT_EQ(UserValue("InstallPath"), root_);
  EXPECT_EQ(UserValue("Publisher"), "Zarn Ltd");
  EXPECT_EQ(UserValue("Comments"), "") << "too long for the copy's buffer";

  EXPECT_EQ(temp_.ReadFile("data/extensions/edu/a/ext.js"), "ext");
  EXPECT_FALSE(fs::exists(temp_.Path("data/extensions/edu/stale.js")));
  EXPECT_EQ(temp_.ReadFile("data/localpages/edu/default_version.json"), "{}");
  EXPECT_FALSE(fs::exists(temp_.Path("data/tmp/edu/unzip_dir"))) << "download folders removed";

  const std::string ini = root_ + "/config.ini";
  EXPECT_EQ(platform::os::ReadIniString(ini, "version", "ver", "", 259), "1.0.0.2");
  EXPECT_EQ(platform::os::ReadIniString(ini, "version", "name", "", 259), "zarnclient");
  EXPECT_EQ(platform::os::ReadIniString(ini, "version", "path", "", 259), root_);
  EXPECT_EQ(temp_.ReadFile("root/config.ini").rfind("; kept\n", 0), 0u);

  EXPECT_EQ(
      temp_.ReadFile("desktop/Zarn.desktop"),
      "[Desktop Entry]\nName=Zarn\nExec=" + root_ + "/launcher\nIcon=zarn\n[Action x]\nExec=y\n");

  std::vector<RecordedRun> task_runs =
      WaitForRecordedRuns(temp_.Path("task_runs"), 1, milliseconds(10000));
  ASSERT_EQ(task_runs.size(), 1u);
  std::vector<std::string> expected = {dest_ + "/Prandel", "--action=installtask"};
  const std::string tid = RunDataReporter::GetInstance()->tid();
  if (!tid.empty())
    expected.push_back("--tid=" + tid);
  expected.push_back("--version=1.0.0.2");
  EXPECT_EQ(task_runs[0].argv, expected);
  EXPECT_EQ(task_runs[0].working_folder, dest_);
  platform::os::ScheduledTask found;
  EXPECT_NE(tasks.Find("\\", "TaskName_1.0.0.1", &found), 0) << "the old task is removed";

  std::vector<RecordedRun> stops =
      WaitForRecordedRuns(temp_.Path("stops"), 1, milliseconds(10000));
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].argv, (std::vector<std::string>{temp_.Path("bin/systemctl"), "--user", "stop",
                                                     "zarn daemon.service"}));

  EXPECT_EQ(temp_.ReadFile("root/1.0.0.1/Prandel.exe"), "running updater");
  EXPECT_FALSE(fs::exists(root_ + "/1.0.0.1/Prandel"));
}

// The new version's updater cannot be started to register its daily task:
// the old task stays, and so does the name it starts the running updater by,
// so the next update still runs; once the new updater starts, the task is
// handed over.
TEST_F(PostInstallTest, AFailedStartOfTheNewUpdaterKeepsTheDailyTask) {
  platform::os::TaskStore tasks;
  platform::os::ScheduledTask old_task;
  old_task.name = "TaskName_1.0.0.1";
  old_task.action_path = root_ + "/1.0.0.1/Prandel";
  old_task.days_interval = 1;
  ASSERT_EQ(tasks.CreateOrUpdate(old_task), 0);
  ASSERT_EQ(0, chmod((dest_ + "/Prandel").c_str(), 0644));

  EXPECT_TRUE(post_install_.Run(run_)) << "config.ini names the new version";
  platform::os::ScheduledTask found;
  ASSERT_EQ(tasks.Find("\\", "TaskName_1.0.0.1", &found), 0) << "the daily task is gone";
  EXPECT_EQ(found.action_path, root_ + "/1.0.0.1/Prandel");
  EXPECT_EQ(found.days_interval, 1);
  EXPECT_EQ(temp_.ReadFile("root/1.0.0.1/Prandel"), "running updater");
  EXPECT_FALSE(fs::exists(root_ + "/1.0.0.1/Prandel.exe"));
  EXPECT_EQ(LastCode(), "sys_call_f");

  // The fault gone, the next update hands the task over.
  ASSERT_EQ(0, chmod((dest_ + "/Prandel").c_str(), 0755));
  EXPECT_TRUE(post_install_.Run(run_));
  EXPECT_EQ(WaitForRecordedRuns(temp_.Path("task_runs"), 1, milliseconds(10000)).size(), 1u);
  EXPECT_NE(tasks.Find("\\", "TaskName_1.0.0.1", &found), 0);
  EXPECT_EQ(temp_.ReadFile("root/1.0.0.1/Prandel.exe"), "running updater");
}

TEST_F(PostInstallTest, FailedStepsAreRecordedAndOnlyTheLauncherConfigFailsTheRun) {
  // config.ini cannot be replaced: the run fails there, and nothing that
  // hands the product to the new version has happened, so the running
  // version updates again: its updater keeps its name (the running client
  // starts it by that name), its daily task stays, and the uninstall entry
  // still describes it.
  platform::os::TaskStore tasks;
  platform::os::ScheduledTask old_task;
  old_task.name = "TaskName_1.0.0.1";
  old_task.action_path = root_ + "/1.0.0.1/Prandel";
  ASSERT_EQ(tasks.CreateOrUpdate(old_task), 0);
  const std::string running_config = temp_.ReadFile("root/config.ini");
  fs::remove(root_ + "/config.ini");
  temp_.WriteFile("root/config.ini/blocked", "");
  EXPECT_FALSE(post_install_.Run(run_));
  EXPECT_EQ(LastCode(), "repfile_f");
  EXPECT_TRUE(fs::exists(root_ + "/config.ini/blocked"));
  EXPECT_EQ(temp_.ReadFile("root/1.0.0.1/Prandel"), "running updater");
  EXPECT_FALSE(fs::exists(root_ + "/1.0.0.1/Prandel.exe"));
  platform::os::ScheduledTask found;
  EXPECT_EQ(tasks.Find("\\", "TaskName_1.0.0.1", &found), 0) << "the daily task was handed over";
  EXPECT_EQ(UserValue("DisplayVersion"), "");

  // The fault gone, the next run installs, and hands over once.
  fs::remove_all(root_ + "/config.ini");
  temp_.WriteFile("root/config.ini", running_config);
  EXPECT_TRUE(post_install_.Run(run_));
  EXPECT_EQ(platform::os::ReadIniString(root_ + "/config.ini", "version", "ver", "", 259),
            "1.0.0.2");
  EXPECT_EQ(UserValue("DisplayVersion"), "1.0.0.2");
  EXPECT_NE(tasks.Find("\\", "TaskName_1.0.0.1", &found), 0);
  EXPECT_EQ(temp_.ReadFile("root/1.0.0.1/Prandel.exe"), "running updater");
  EXPECT_EQ(WaitForRecordedRuns(temp_.Path("task_runs"), 1, milliseconds(10000)).size(), 1u);

  // A present InstallPath is kept even when it names another place.
  platform::os::RegistryStore registry;
  ASSERT_EQ(registry.SetString(kUser, key_, "InstallPath", "/elsewhere"), 0);
  // No desktop entry: none appears.
  EXPECT_TRUE(post_install_.SaveInfoToReg());
  EXPECT_EQ(UserValue("InstallPath"), "/elsewhere");
  EXPECT_EQ(UserValue("DisplayVersion"), "1.0.0.2");

  // The install root comes from InstallPath: point it back at the tree.
  ASSERT_EQ(registry.SetString(kUser, key_, "InstallPath", root_), 0);
  EXPECT_FALSE(post_install_.SaveDesktopLinkPath());
  EXPECT_EQ(LastCode(), "sys_call_f");
  EXPECT_FALSE(fs::exists(temp_.Path("desktop/Zarn.desktop")));

  // The rename has nothing left to rename.
  EXPECT_FALSE(post_install_.RenameSelf());
  EXPECT_EQ(LastCode(), "repfile_f");
  // A file of the new name beside the client is never replaced.
  temp_.WriteFile("root/1.0.0.1/Prandel", "running updater");
  temp_.WriteFile("root/1.0.0.1/Prandel.exe", "the user's");
  EXPECT_FALSE(post_install_.RenameSelf());
  EXPECT_EQ(LastCode(), "repfile_f");
  EXPECT_EQ(temp_.ReadFile("root/1.0.0.1/Prandel.exe"), "the user's");
  EXPECT_EQ(temp_.ReadFile("root/1.0.0.1/Prandel"), "running updater");

  // Nothing configured: nothing stopped. A configured stop afterwards is the
  // event that shows the first call started nothing.
  ASSERT_EQ(WaitForRecordedRuns(temp_.Path("stops"), 1, milliseconds(10000)).size(),
            1u);
  DaemonStopSettings unset;
  unset.systemctl_path = temp_.Path("bin/systemctl");
  SetDaemonStopSettings(unset);
  post_install_.CloseDaemonProcess();
  DaemonStopSettings probe = unset;
  probe.first_product_id = "edu";
  probe.first_unit = "probe.service";
  SetDaemonStopSettings(probe);
  post_install_.CloseDaemonProcess();
  std::vector<RecordedRun> stops =
      WaitForRecordedRuns(temp_.Path("stops"), 2, milliseconds(10000));
  ASSERT_EQ(stops.size(), 2u);
  for (const auto& stop : stops)
    EXPECT_TRUE(stop.argv.back() == "zarn daemon.service" || stop.argv.back() == "probe.service");
}

// A new version whose files the disk could not store is not named in
// config.ini: the launcher keeps starting the running version.
TEST_F(PostInstallTest, ANewVersionTheDiskCouldNotStoreIsNotNamed) {
  FailingDisk disk(temp_.Path("disk"));
  if (!disk.Ready())
    GTEST_SKIP() << "needs root, a loop device, tmpfs and mkfs.ext4";
  const std::string stored = disk.Hold(dest_);
  {
    // More than the disk can store, still only in the cache.
    std::ofstream big(stored + "/payload", std::ios::binary);
    std::string block(1 << 20, '\0');
    for (int i = 0; i < 8; ++i) {
      for (size_t j = 0; j < block.size(); j += 8)
        block[j] = static_cast<char>(i * 31 + j);
      big.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  run_.update_mode = 0;
  EXPECT_FALSE(post_install_.Run(run_));
  EXPECT_EQ(platform::os::ReadIniString(root_ + "/config.ini", "version", "ver", "", 259),
            "1.0.0.1");
  EXPECT_EQ(LastCode(), "sys_call_f");
  EXPECT_NE(LastField("desc").find("did not reach the disk"), std::string::npos)
      << LastField("desc");
  // Nothing was handed to the new version: the running updater keeps the
  // name its client starts it by.
  EXPECT_EQ(temp_.ReadFile("root/1.0.0.1/Prandel"), "running updater");
  EXPECT_FALSE(fs::exists(root_ + "/1.0.0.1/Prandel.exe"));

  // The failing disk replaced, the next run fills the version folder anew
  // and installs, handing over once.
  fs::remove(dest_);
  temp_.WriteFile("root/1.0.0.2/zarnclient", "new client");
  ASSERT_TRUE(WriteRecordingStandIn(dest_ + "/Prandel", temp_.Path("task_runs")));
  EXPECT_TRUE(post_install_.Run(run_));
  EXPECT_EQ(platform::os::ReadIniString(root_ + "/config.ini", "version", "ver", "", 259),
            "1.0.0.2");
  EXPECT_EQ(temp_.ReadFile("root/1.0.0.1/Prandel.exe"), "running updater");
  EXPECT_EQ(WaitForRecordedRuns(temp_.Path("task_runs"), 1, milliseconds(10000)).size(), 1u);
}

// A package that carries its own config.ini: the fill only stages it, and it
// goes in after the new version's files have reached the disk. When they
// cannot, config.ini still names the running version, byte for byte, and
// no staged copy is left.
TEST_F(PostInstallTest, APackageConfigIniIsNotPutInWhenTheFlushFails) {
  FailingDisk disk(temp_.Path("disk"));
  if (!disk.Ready())
    GTEST_SKIP() << "needs root, a loop device, tmpfs and mkfs.ext4";
  const std::string stored = disk.Hold(dest_);
  const std::string running_config = temp_.ReadFile("root/config.ini");
  {
    // A file of the new version that the disk cannot store, still only in
    // the cache.
    std::ofstream big(stored + "/payload", std::ios::binary);
    std::string block(1 << 20, '\0');
    for (int i = 0; i < 8; ++i) {
      for (size_t j = 0; j < block.size(); j += 8)
        block[j] = static_cast<char>(i * 17 + j);
      big.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  const std::string package_config =
      "[version]\nver=1.0.0.2\nname=zarnclient\n; the package's own\n";
  temp_.WriteFile("data/tmp/edu/unzip_dir/config.ini", package_config);
  PackageInfo package;
  package.file_group = {Item("config.ini", "add", package_config)};
  std::string reason;
  ASSERT_TRUE(fill_.FillFull(package, run_, &reason)) << reason;
  EXPECT_EQ(temp_.ReadFile("root/config.ini"), running_config);
  run_.staged_config = fill_.TakeStagedConfig();
  ASSERT_FALSE(run_.staged_config.empty());
  run_.update_mode = 0;
  EXPECT_FALSE(post_install_.Run(run_));
  EXPECT_EQ(temp_.ReadFile("root/config.ini"), running_config);
  EXPECT_EQ(LastCode(), "sys_call_f");
  EXPECT_EQ(EntriesStartingWith(root_, "config.ini."), std::vector<std::string>{});
  EXPECT_EQ(temp_.ReadFile("root/1.0.0.1/Prandel"), "running updater");
}

// config.ini keeps the mode it had, so that the launcher of another account
// of a shared install can read it, but never write access for the group or
// others (the launcher starts the program it names); a new one is readable
// by all.
TEST_F(PostInstallTest, TheLauncherConfigKeepsItsModeWithoutWriteForOthers) {
  const std::string config = root_ + "/config.ini";
  struct Case {
    const char* name;
    int mode;  // of the config.ini before; -1: none, -2: a link
    bool package_config;
    mode_t expected;
  } const kCases[] = {
      {"readable by all", 0644, false, 0644},
      {"readable by the group", 0640, false, 0640},
      {"read-only", 0444, false, 0444},
      {"writable by all", 0666, false, 0644},
      {"writable by the group", 0660, false, 0640},
      {"the package's own over one writable by all", 0666, true, 0644},
      {"the package's own over one readable by all", 0644, true, 0644},
      {"a new one", -1, false, 0644},
      {"a new one from the package", -1, true, 0644},
      {"a link in its place", -2, false, 0644},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove(config);
    if (c.mode >= 0) {
      temp_.WriteFile("root/config.ini", "[version]\nver=1.0.0.1\nname=zarnclient\n");
      ASSERT_EQ(0, chmod(config.c_str(), static_cast<mode_t>(c.mode)));
    } else if (c.mode == -2) {
      const std::string linked = temp_.WriteFile("linked.ini", "[version]\nver=1.0.0.1\n");
      ASSERT_EQ(0, chmod(linked.c_str(), 0666));
      fs::create_symlink(linked, config);
    }
    std::string staged;
    if (c.package_config) {
      int fd = runner::CreateStagedFile(config, &staged);
      ASSERT_GE(fd, 0);
      const std::string text = "[version]\nver=1.0.0.2\n; the package's own\n";
      ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
      close(fd);
    }
    EXPECT_TRUE(post_install_.SaveLauncherConfig(staged));
    EXPECT_EQ(ModeOf(config), c.expected);
    EXPECT_EQ(platform::os::ReadIniString(config, "version", "ver", "", 259), "1.0.0.2");
    EXPECT_EQ(temp_.ReadFile("root/config.ini").find("the package's own") != std::string::npos,
              c.package_config);
    runner::DiscardStagedFile(staged);
    EXPECT_EQ(EntriesStartingWith(root_, "config.ini."), std::vector<std::string>{});
  }
}

TEST_F(PostInstallTest, CacheCopyReportsProgressCopiesLinksAsLinksAndTheMarkerLast) {
  temp_.WriteFile("outside/secret", "s");
  for (int i = 0; i < 4; ++i)
    temp_.WriteFile("root/1.0.0.2/extensions/e" + std::to_string(i), "e");
  temp_.WriteFile("root/1.0.0.2/localpages/p/index.html", "page");
  temp_.WriteFile("root/1.0.0.2/localpages/default_version.json", "{\"v\":2}");
  fs::create_symlink(temp_.Path("outside/secret"), dest_ + "/localpages/link");
  // The client and the updater of the version folder count too; the link is
  // one entry, not the file it names.
  EXPECT_EQ(runner::ResourceCacheStage::CountFiles(dest_), 9);
  EXPECT_EQ(runner::ResourceCacheStage::CountFiles(temp_.Path("missing")), 0);
  temp_.WriteFile("data/localpages/edu/default_version.json", "old");

  run_.update_mode = 1;
  EXPECT_TRUE(post_install_.resources().Run(run_));
  EXPECT_EQ(temp_.ReadFile("data/extensions/edu/e3"), "e");
  EXPECT_EQ(temp_.ReadFile("data/localpages/edu/p/index.html"), "page");
  EXPECT_TRUE(fs::is_symlink(temp_.Path("data/localpages/edu/link")));
  EXPECT_EQ(temp_.ReadFile("data/localpages/edu/default_version.json"), "{\"v\":2}");
  // Seven counted files, six copied (the marker is not part of the tree copy).
  std::vector<std::pair<int, int>> expected;
  for (int k = 1; k <= 6; ++k)
    expected.emplace_back(runner::kStageResInit, k * 100 / 7);
  EXPECT_EQ(progress_, expected);
}

TEST_F(PostInstallTest, AMoveToAnotherFileSystemFallsBackToTheCopy) {
  const std::string shm = "/dev/shm";
  if (!fs::is_directory(shm) ||
      platform::os::MountPointOfPath(shm) == platform::os::MountPointOfPath(temp_.path()))
    GTEST_SKIP() << "no second file system to move across";
  const std::string data = shm + "/prandel-test-" + std::to_string(getpid());
  application_->cache_dir_ = data;
  temp_.WriteFile("data/tmp/edu/unzip_dir/extensions/x.js", "unzipped");
  temp_.WriteFile("root/1.0.0.2/extensions/x.js", "installed");
  temp_.WriteFile("root/1.0.0.2/localpages/default_version.json", "{}");
  run_.update_mode = 0;
  EXPECT_TRUE(post_install_.resources().Run(run_));
  EXPECT_EQ(LastCode(), "repfile_f");
  EXPECT_TRUE(fs::exists(temp_.Path("data/tmp/edu/unzip_dir/extensions/x.js")));
  std::ifstream copied(data + "/extensions/edu/x.js");
  std::string text((std::istreambuf_iterator<char>(copied)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "installed");
  EXPECT_FALSE(progress_.empty());
  fs::remove_all(data);
}

}  // namespace
}  // namespace prandel_test
