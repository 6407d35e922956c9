// The steps after a filled version folder, against a temporary install tree,
// real registry and task stores, and recording stand-ins for the programs
// they start.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pc_update_exe/app/main_application.h"
#include "pc_update_exe/app/update_info_manager.h"
#include "pc_update_exe/report/run_data_reporter.h"
#include "pc_update_exe/runner/desktop_entry.h"
#include "pc_update_exe/runner/install_files.h"
#include "pc_update_exe/runner/master_swap_stage.h"
#include "pc_update_exe/runner/package_folder_stage.h"
#include "pc_update_exe/runner/package_unpack_stage.h"
#include "pc_update_exe/runner/post_install_stage.h"
#include "pc_update_exe/runner/upgrade_common_runner.h"
#include "pc_update_exe/runner/version_fill_stage.h"
#include "pc_update_exe/runner/upgrade_paths.h"
#include "pc_update_exe/tests/idle_runner.h"
#include "pc_update_exe/tests/prandel_install_fixture.h"
#include "pc_update_exe/tests/student_client_setup.h"
#include "pc_update_exe/util/daemon_stop_settings.h"
#include "pc_update_exe/util/updater_utils.h"
#include "platform/base/md5.h"
#include "platform/os/ini_file.h"
#include "platform/os/mount_point.h"
#include "platform/os/registry_store.h"
#include "platform/os/task_store.h"
#include "platform/os/url_opener.h"
#include "src/settings/core_settings.h"
#include "testing/http/http_test_server.h"
#include "testing/support/child_process_runner.h"
#include "testing/support/recording_sleeper.h"
#include "testing/support/temp_folder.h"
#include "testing/support/zip_builder.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

constexpr char kUser[] = "HKEY_CURRENT_USER";
constexpr char kMachine[] = "HKEY_LOCAL_MACHINE";

class PostInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    environment_.Set("XDG_CONFIG_HOME", temp_.Path("config"));
    environment_.Set("LOCALAPPDATA", temp_.Path("appdata"));
    environment_.Set("XDG_DESKTOP_DIR", temp_.Path("desktop"));
    root_ = temp_.Path("root");
    dest_ = root_ + "/1.0.0.2";
    temp_.WriteFile("root/launcher", "launcher");
    temp_.WriteFile("root/config.ini", "; kept\n[version]\nver=1.0.0.1\nname=zarnclient\n");
    temp_.WriteFile("root/1.0.0.1/Prandel", "running updater");
    temp_.WriteFile("root/1.0.0.2/zarnclient", "new client");
    ASSERT_TRUE(prandel_test::WriteRecordingStandIn(dest_ + "/Prandel", temp_.Path("task_runs")));
    ASSERT_TRUE(
        prandel_test::WriteRecordingStandIn(temp_.Path("bin/systemctl"), temp_.Path("stops")));
    temp_.WriteFile("data/tmp/edu/update.json",
                    R"({"config":{"version":"1.0.0.2","content":{"cn":"c"},"package":{}}})");

    prandel_test::NameStudentClient(application_, temp_);
    ASSERT_TRUE(
        application_->GetUpdateInfoManager()->ParseUpdateInfo(application_->update_info_file_));

    DaemonStopSettings stop;
    stop.first_product_id = "other";
    stop.first_unit = "other.service";
    stop.second_product_id = "edu";
    stop.second_unit = "zarn daemon.service";
    stop.systemctl_path = temp_.Path("bin/systemctl");
    SetDaemonStopSettings(stop);

    runner_.set_wait_for_testing([](int64_t) {});
    run_.unzip_dir = temp_.Path("data/tmp/edu/unzip_dir");
  }

  void TearDown() override {
    SetDaemonStopSettings(DaemonStopSettings());
    application_->program_folder_.clear();
    application_->cache_dir_.clear();
    application_->update_info_file_.clear();
  }

  std::string UserValue(const std::string& name) {
    std::string value;
    platform::os::RegistryStore().QueryString(kUser, key_, name, &value);
    return value;
  }

  // Update packages come only over https: the connections check the
  // server's certificate against its authority.
  void UseCertificateOf(const zarn_testing::HttpTestServer& server) {
    const std::string ca = temp_.Path("server_ca.pem");
    ASSERT_EQ(server.WriteCaCertificate(ca), zarn_testing::HttpTestServer::kOk);
    settings::CoreSettings core = *settings::GetCoreSettings();
    core.builtins.ca_bundle = ca;
    settings::SetCoreSettings(core);
  }

  std::string LastField(const char* field) {
    return prandel_test::Parse(
               RunDataReporter::GetInstance()->CurrentRecordText())["lc"]["event_content"][field]
        .asString();
  }

  std::string LastCode() {
    return prandel_test::Parse(
               RunDataReporter::GetInstance()->CurrentRecordText())["lc"]["event_content"]["code"]
        .asString();
  }

  zarn_testing::TempFolder temp_;
  zarn_testing::ScopedEnvironment environment_;
  app::MainApplication* application_ = app::MainApplication::GetInstance();
  // The whole run on its worker, and each stage driven on its own with a
  // run state of the test's.
  prandel_test::IdleRunner runner_;
  runner::UpgradeRun run_;
  std::vector<std::pair<int, int>> progress_;
  const runner::StageProgress record_ = [this](int stage, int value) {
    progress_.emplace_back(stage, value);
  };
  const runner::StageWait no_wait_ = [](int64_t) {};
  runner::PackageFolderStage folders_{no_wait_, nullptr};
  runner::PackageUnpackStage unpack_{record_};
  runner::MasterSwapStage swap_;
  runner::VersionFillStage fill_{record_};
  runner::PostInstallStage post_install_{record_, no_wait_};
  std::string root_;
  std::string dest_;
  const std::string key_ = std::string(runner::kUninstallKeyPrefix) + "Zarn";
};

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

  std::vector<prandel_test::RecordedRun> task_runs =
      prandel_test::WaitForRecordedRuns(temp_.Path("task_runs"), 1, milliseconds(10000));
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

  std::vector<prandel_test::RecordedRun> stops =
      prandel_test::WaitForRecordedRuns(temp_.Path("stops"), 1, milliseconds(10000));
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].argv, (std::vector<std::string>{temp_.Path("bin/systemctl"), "--user", "stop",
                                                     "zarn daemon.service"}));

  EXPECT_EQ(temp_.ReadFile("root/1.0.0.1/Prandel.exe"), "running updater");
  EXPECT_FALSE(fs::exists(root_ + "/1.0.0.1/Prandel"));
}

TEST_F(PostInstallTest, FailedStepsAreRecordedAndOnlyTheLauncherConfigFailsTheRun) {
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

  // config.ini cannot be replaced: the run fails, later steps still run.
  fs::remove(root_ + "/config.ini");
  temp_.WriteFile("root/config.ini/blocked", "");
  EXPECT_FALSE(post_install_.Run(run_));
  EXPECT_TRUE(fs::exists(root_ + "/config.ini/blocked"));
  EXPECT_TRUE(fs::exists(root_ + "/1.0.0.1/Prandel.exe")) << "later steps ran";

  // The rename has nothing left to rename.
  EXPECT_FALSE(post_install_.RenameSelf());
  EXPECT_EQ(LastCode(), "repfile_f");

  // Nothing configured: nothing stopped. A configured stop afterwards is the
  // event that shows the first call started nothing.
  ASSERT_EQ(prandel_test::WaitForRecordedRuns(temp_.Path("stops"), 1, milliseconds(10000)).size(),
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
  std::vector<prandel_test::RecordedRun> stops =
      prandel_test::WaitForRecordedRuns(temp_.Path("stops"), 2, milliseconds(10000));
  ASSERT_EQ(stops.size(), 2u);
  for (const auto& stop : stops)
    EXPECT_TRUE(stop.argv.back() == "zarn daemon.service" || stop.argv.back() == "probe.service");
}

PackageFileItem Item(const std::string& name, const std::string& tag, const std::string& bytes) {
  PackageFileItem item;
  item.name = name;
  item.tag = tag;
  item.new_md5 = platform::base::Md5Hex(bytes);
  return item;
}

// A disk that takes writes into its cache but cannot store them: an ext4
// image on a loop device whose backing file lies on a tmpfs too small for
// it. Needs root and the loop tools; Ready() tells whether it was made.
class FailingDisk {
 public:
  explicit FailingDisk(const std::string& folder) : folder_(folder) {
    if (geteuid() != 0)
      return;
    fs::create_directories(folder_ + "/backing");
    fs::create_directories(Mount());
    const std::string backing = folder_ + "/backing";
    if (Run("mount -t tmpfs -o size=3m tmpfs '" + backing + "'") != 0)
      return;
    backing_mounted_ = true;
    const std::string image = backing + "/disk.img";
    if (Run("truncate -s 40M '" + image + "' && mkfs.ext4 -q -F '" + image + "'") != 0)
      return;
    const std::string loop_file = folder_ + "/loop";
    if (Run("losetup -f --show '" + image + "'", loop_file) != 0)
      return;
    std::ifstream(loop_file) >> loop_;
    if (loop_.empty() || Run("mount '" + loop_ + "' '" + Mount() + "'") != 0)
      return;
    mounted_ = true;
  }
  ~FailingDisk() {
    if (mounted_)
      Run("umount '" + Mount() + "'");
    if (!loop_.empty())
      Run("losetup -d '" + loop_ + "'");
    if (backing_mounted_)
      Run("umount '" + folder_ + "/backing'");
  }
  bool Ready() const { return mounted_; }
  std::string Mount() const { return folder_ + "/mount"; }
  // Moves |folder| onto this disk and leaves a link to it in its place;
  // answers where it lies now.
  std::string Hold(const std::string& folder) const {
    const std::string stored = Mount() + "/" + fs::path(folder).filename().string();
    fs::copy(folder, stored, fs::copy_options::recursive);
    fs::remove_all(folder);
    fs::create_directory_symlink(stored, folder);
    return stored;
  }

 private:
  static int Run(const std::string& command, const std::string& output = "/dev/null") {
    return std::system((command + " > '" + output + "' 2> /dev/null").c_str());
  }
  std::string folder_;
  std::string loop_;
  bool backing_mounted_ = false;
  bool mounted_ = false;
};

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
  // The stand-in the install started from that disk has ended before the
  // disk goes.
  prandel_test::WaitForRecordedRuns(temp_.Path("task_runs"), 1, milliseconds(10000));
}

// A package that carries its own config.ini: the fill only stages it, and it
// goes in after the new version's files have reached the disk. When they
// cannot, config.ini still names the running version, byte for byte, and
// no staged copy is left.
TEST_F(PostInstallTest, APackageConfigIniIsNotPutInWhenTheFlushFails) {
  FailingDisk disk(temp_.Path("disk"));
  if (!disk.Ready())
    GTEST_SKIP() << "needs root, a loop device, tmpfs and mkfs.ext4";
  disk.Hold(dest_);
  const std::string running_config = temp_.ReadFile("root/config.ini");
  // More than the disk can store, still only in the cache once filled.
  std::string payload(8 << 20, '\0');
  for (size_t j = 0; j < payload.size(); j += 8)
    payload[j] = static_cast<char>(j * 31 + 7);
  const std::string package_config =
      "[version]\nver=1.0.0.2\nname=zarnclient\n; the package's own\n";
  temp_.WriteFile("data/tmp/edu/unzip_dir/payload", payload);
  temp_.WriteFile("data/tmp/edu/unzip_dir/config.ini", package_config);
  PackageInfo package;
  package.file_group = {Item("payload", "add", payload), Item("config.ini", "add", package_config)};
  std::string reason;
  ASSERT_TRUE(fill_.FillFull(package, run_, &reason)) << reason;
  EXPECT_EQ(temp_.ReadFile("root/config.ini"), running_config);
  run_.staged_config = fill_.TakeStagedConfig();
  ASSERT_FALSE(run_.staged_config.empty());
  run_.update_mode = 0;
  EXPECT_FALSE(post_install_.Run(run_));
  EXPECT_EQ(temp_.ReadFile("root/config.ini"), running_config);
  EXPECT_EQ(LastCode(), "sys_call_f");
  for (const auto& entry : fs::directory_iterator(root_))
    EXPECT_NE(entry.path().filename().string().rfind("config.ini.", 0), 0u) << entry.path();
  prandel_test::WaitForRecordedRuns(temp_.Path("task_runs"), 1, milliseconds(10000));
}

// config.ini keeps the mode it had, so that the launcher of another account
// of a shared install can read it; a new one is readable by all.
TEST_F(PostInstallTest, TheLauncherConfigKeepsItsMode) {
  const std::string config = root_ + "/config.ini";
  struct Case {
    const char* name;
    int mode;  // of the config.ini before; -1: none
    bool package_config;
    mode_t expected;
  } const kCases[] = {
      {"readable by all", 0644, false, 0644},
      {"readable by the group", 0640, false, 0640},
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
    struct stat info;
    ASSERT_EQ(0, stat(config.c_str(), &info));
    EXPECT_EQ(info.st_mode & 07777, c.expected);
    EXPECT_EQ(platform::os::ReadIniString(config, "version", "ver", "", 259), "1.0.0.2");
    EXPECT_EQ(temp_.ReadFile("root/config.ini").find("the package's own") != std::string::npos,
              c.package_config);
    EXPECT_FALSE(runner::IsMarkedStagedFile(config));
    if (!staged.empty())
      fs::remove(staged);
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

TEST_F(PostInstallTest, ClientSwapIsCheckedAndUndoneOnEveryFailure) {
  const std::string master = root_ + "/1.0.0.1/zarnclient";
  auto reset = [&] {
    fs::remove(master + ".old");
    temp_.WriteFile("root/1.0.0.1/zarnclient", "old client");
    temp_.WriteFile("root/1.0.0.1/Prandel", "running updater");
  };
  reset();
  ASSERT_TRUE(swap_.Enable(run_));
  EXPECT_EQ(temp_.ReadFile("root/1.0.0.1/zarnclient"), "running updater");
  EXPECT_EQ(temp_.ReadFile("root/1.0.0.1/zarnclient.old"), "old client");
  ASSERT_TRUE(swap_.Disable(run_));
  EXPECT_EQ(temp_.ReadFile("root/1.0.0.1/zarnclient"), "old client");
  EXPECT_FALSE(fs::exists(master + ".old"));

  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* code;
    const char* client_after;
  } const kCases[] = {
      {"an earlier .old is never overwritten",
       [&] { temp_.WriteFile("root/1.0.0.1/zarnclient.old", "real client"); }, "repfile_f",
       "old client"},
      {"no client to swap", [&] { fs::remove(master); }, "no_file_dir", ""},
      {"the copy fails: the client goes back", [&] { fs::remove(root_ + "/1.0.0.1/Prandel"); },
       "repfile_f", "old client"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    reset();
    c.arrange();
    const std::string old_before = temp_.ReadFile("root/1.0.0.1/zarnclient.old");
    EXPECT_FALSE(swap_.Enable(run_));
    EXPECT_EQ(LastCode(), c.code);
    EXPECT_EQ(temp_.ReadFile("root/1.0.0.1/zarnclient"), c.client_after);
    EXPECT_EQ(temp_.ReadFile("root/1.0.0.1/zarnclient.old"), old_before);
    size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(root_ + "/1.0.0.1"))
      entries += entry.path().filename().string().rfind("zarnclient.", 0) == 0 &&
                 entry.path().filename() != "zarnclient.old";
    EXPECT_EQ(entries, 0u) << "no temporary copy is left";
  }
}

TEST_F(PostInstallTest, FullInstallChangesTheRootOnlyWhenEveryFileIsRight) {
  for (bool tenth_wrong : {true, false}) {
    SCOPED_TRACE(tenth_wrong);
    fs::remove_all(dest_);
    temp_.WriteFile("root/launcher", "old launcher");
    temp_.WriteFile("root/config.ini", "[version]\nver=1.0.0.1\n");
    PackageInfo package;
    for (int i = 1; i <= 10; ++i) {
      const std::string name = "bin/f" + std::to_string(i);
      temp_.WriteFile("data/tmp/edu/unzip_dir/" + name, "file " + std::to_string(i));
      package.file_group.push_back(Item(name, "add", "file " + std::to_string(i)));
      if (i == 2) {
        temp_.WriteFile("data/tmp/edu/unzip_dir/launcher", "new launcher");
        package.file_group.push_back(Item("launcher", "add", "new launcher"));
        temp_.WriteFile("data/tmp/edu/unzip_dir/config.ini", "[version]\nver=1.0.0.2\n");
        package.file_group.push_back(Item("config.ini", "add", "[version]\nver=1.0.0.2\n"));
      }
    }
    if (tenth_wrong)
      package.file_group.back().new_md5 = platform::base::Md5Hex("other");
    progress_.clear();
    std::string reason;
    EXPECT_EQ(fill_.FillFull(package, run_, &reason), !tenth_wrong);
    int copied = 0;
    for (int i = 1; i <= 10; ++i)
      copied += fs::exists(dest_ + "/bin/f" + std::to_string(i));
    EXPECT_EQ(copied, tenth_wrong ? 9 : 10);
    EXPECT_EQ(temp_.ReadFile("root/launcher"), tenth_wrong ? "old launcher" : "new launcher");
    // config.ini names the version: the fill hands the package's on, and
    // only the post-install stage puts it in.
    EXPECT_EQ(temp_.ReadFile("root/config.ini"), "[version]\nver=1.0.0.1\n");
    const std::string staged_config = fill_.TakeStagedConfig();
    EXPECT_EQ(staged_config.empty(), tenth_wrong);
    if (!staged_config.empty()) {
      EXPECT_EQ(fs::path(staged_config).parent_path(), fs::path(root_));
      std::ifstream in(staged_config, std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "[version]\nver=1.0.0.2\n");
      fs::remove(staged_config);
    }
    size_t root_entries = 0;
    for (const auto& entry : fs::directory_iterator(root_))
      root_entries += entry.is_regular_file();
    EXPECT_EQ(root_entries, 2u) << "no staged file is left";
    if (tenth_wrong) {
      EXPECT_EQ(LastCode(), "md5_mism");
    } else {
      ASSERT_FALSE(progress_.empty());
      EXPECT_EQ(
          progress_.back(),
          std::make_pair(static_cast<int>(runner::kStageFullReplace), 99));
    }
  }
}

void Bsdiff(const std::string& old_file, const std::string& new_file, const std::string& patch) {
  platform::os::SpawnOptions options;
  options.argv = {"/usr/bin/bsdiff", old_file, new_file, patch};
  int exit_code = -1;
  ASSERT_EQ(zarn_testing::RunChildProcess(options, 30000, &exit_code), 0);
  ASSERT_EQ(exit_code, 0);
}

// What a killed install staged beside a file of the version (a marked
// "<name>." and six letters or digits, once or twice) is removed when the
// folder is filled again; other files stay, a user's of such a name too.
TEST_F(PostInstallTest, CopiesAKilledInstallStagedInTheVersionFolderAreRemoved) {
  fs::remove_all(dest_);
  fs::create_directories(dest_ + "/bin");
  std::vector<std::string> staged;
  auto stage = [&](const std::string& target) {
    std::string path;
    int fd = runner::CreateStagedFile(target, &path);
    EXPECT_GE(fd, 0) << target;
    if (fd >= 0) {
      EXPECT_EQ(write(fd, "half", 4), 4);
      close(fd);
      EXPECT_TRUE(runner::IsMarkedStagedFile(path)) << path;
    }
    staged.push_back(path);
    return path;
  };
  stage(stage(dest_ + "/bin/f1"));
  stage(dest_ + "/top");
  const std::vector<std::string> kept = {"bin/f1.keep", "bin/other.Ab12Cd", "bin/f1.Ab12Cd.x",
                                         "bin/f1.backup", "top.orig01"};
  for (const std::string& name : kept)
    temp_.WriteFile("root/1.0.0.2/" + name, "kept");
  PackageInfo package;
  for (const char* name : {"bin/f1", "top"}) {
    temp_.WriteFile(std::string("data/tmp/edu/unzip_dir/") + name, name);
    package.file_group.push_back(Item(name, "add", name));
  }
  std::string reason;
  EXPECT_TRUE(fill_.FillFull(package, run_, &reason)) << reason;
  for (const std::string& path : staged)
    EXPECT_FALSE(fs::exists(path)) << path;
  for (const std::string& name : kept)
    EXPECT_EQ(temp_.ReadFile("root/1.0.0.2/" + name), "kept") << name;
  EXPECT_EQ(temp_.ReadFile("root/1.0.0.2/bin/f1"), "bin/f1");
  // What went in carries no mark: a copy of it a user makes with its
  // attributes is never taken for a leftover.
  EXPECT_FALSE(runner::IsMarkedStagedFile(dest_ + "/bin/f1"));
}

TEST_F(PostInstallTest, PatchInstallMergesByNameThenTagAndChecksTheLauncher) {
  const std::string old_a = "line one\nline two\n" + std::string(3000, 'a');
  const std::string new_a = "line one\nline 2\n" + std::string(3000, 'a') + "tail";
  temp_.WriteFile("root/1.0.0.1/a.txt", old_a);
  temp_.WriteFile("root/1.0.0.1/keep.txt", "kept");
  temp_.WriteFile("root/1.0.0.1/zarnclient", "running updater copy");
  temp_.WriteFile("root/1.0.0.1/zarnclient.old", "old client bytes");
  temp_.WriteFile("root/launcher", "old launcher bytes");
  temp_.WriteFile("new/a.txt", new_a);
  temp_.WriteFile("new/zarnclient", "new client bytes!");
  temp_.WriteFile("new/launcher", "new launcher bytes!");
  const std::string unzip = temp_.Path("data/tmp/edu/unzip_dir");
  fs::create_directories(unzip);
  Bsdiff(root_ + "/1.0.0.1/a.txt", temp_.Path("new/a.txt"), unzip + "/a.txt");
  Bsdiff(root_ + "/1.0.0.1/zarnclient.old", temp_.Path("new/zarnclient"), unzip + "/zarnclient");
  Bsdiff(root_ + "/launcher", temp_.Path("new/launcher"), unzip + "/launcher");
  temp_.WriteFile("data/tmp/edu/unzip_dir/sub/added.txt", "added");

  PackageInfo package;
  package.file_group = {Item("a.txt", "modified", new_a), Item("keep.txt", "unmodified", "kept"),
                        Item("sub/added.txt", "add", "added"),
                        Item("config.ini", "modified", "never"),
                        // Names go before tags: the client is merged, not copied.
                        Item("zarnclient", "add", "new client bytes!"),
                        Item("launcher", "modified", "new launcher bytes!")};
  std::string reason;
  ASSERT_TRUE(fill_.FillPatch(package, run_, &reason)) << reason;
  EXPECT_EQ(temp_.ReadFile("root/1.0.0.2/a.txt"), new_a);
  EXPECT_EQ(temp_.ReadFile("root/1.0.0.2/keep.txt"), "kept");
  EXPECT_EQ(temp_.ReadFile("root/1.0.0.2/sub/added.txt"), "added");
  EXPECT_EQ(temp_.ReadFile("root/1.0.0.2/zarnclient"), "new client bytes!");
  EXPECT_FALSE(fs::exists(dest_ + "/config.ini"));
  EXPECT_EQ(temp_.ReadFile("root/launcher"), "new launcher bytes!");
  ASSERT_FALSE(progress_.empty());
  EXPECT_EQ(progress_.back().first, runner::kStagePatchMerge);

  // A launcher that merges to other bytes keeps the old one and fails.
  temp_.WriteFile("root/launcher", "old launcher bytes");
  Bsdiff(root_ + "/launcher", temp_.Path("new/launcher"), unzip + "/launcher");
  package.file_group.back().new_md5 = platform::base::Md5Hex("something else");
  EXPECT_FALSE(fill_.FillPatch(package, run_, &reason));
  EXPECT_EQ(LastCode(), "merge_f");
  EXPECT_EQ(temp_.ReadFile("root/launcher"), "old launcher bytes");
  EXPECT_FALSE(fs::exists(root_ + "/launcher.new"));

  // The tool's exit code does not decide for an ordinary item: the MD5 does.
  temp_.WriteFile("bin/bspatch_exit3", "#!/bin/sh\n/usr/bin/bspatch \"$@\"\nexit 3\n");
  fs::permissions(temp_.Path("bin/bspatch_exit3"), fs::perms::owner_all);
  SetBspatchPathForTesting(temp_.Path("bin/bspatch_exit3"));
  PackageInfo one;
  one.file_group = {Item("a.txt", "modified", new_a)};
  EXPECT_TRUE(fill_.FillPatch(one, run_, &reason));
  one.file_group[0].new_md5 = platform::base::Md5Hex("wrong");
  EXPECT_FALSE(fill_.FillPatch(one, run_, &reason));
  EXPECT_EQ(LastCode(), "merge_f");
  SetBspatchPathForTesting("");
}

TEST_F(PostInstallTest, TheWorkerInstallsAFullPackageOrStopsWhenCancelled) {
  const std::string info =
      R"({"file_group":[)"
      R"({"name":"zarnclient","tag":"add","old_md5":"","patch_md5":"","new_md5":")" +
      platform::base::Md5Hex("client 2") +
      R"("},{"name":"bin/x","tag":"add","old_md5":"","patch_md5":"","new_md5":")" +
      platform::base::Md5Hex("x") + R"("}]})";
  const std::string zip = ::zarn_testing::ZipBytes(
      {{"package_info_v3.json", info}, {"zarnclient", "client 2"}, {"bin/x", "x"}});
  zarn_testing::HttpTestServer server(zarn_testing::HttpTestServer::Scheme::kHttps);
  ASSERT_EQ(server.Start(), zarn_testing::HttpTestServer::kOk);
  UseCertificateOf(server);
  temp_.WriteFile(
      "data/tmp/edu/update.json",
      R"({"config":{"version":"1.0.0.2","content":{"cn":"c"},"package":{"full_package":)"
      R"({"download_url":")" +
          server.Url("/p/full.zip") + R"(","md5":")" + platform::base::Md5Hex(zip) +
          R"(","space_required":{"decompress":1,"replace":1}}}}})");
  ASSERT_TRUE(
      application_->GetUpdateInfoManager()->ParseUpdateInfo(application_->update_info_file_));
  temp_.WriteFile("root/1.0.0.1/zarnclient", "client 1");
  zarn_testing::RecordingSleeper sleeper;
  runner_.set_sleeper_for_testing(&sleeper);
  runner_.run().local_package_dir = temp_.Path("data/tmp/edu");
  runner_.run().silent = true;

  // Cancelled while the package is on its way: the worker ends, nothing is
  // installed, and the root is as it was.
  zarn_testing::HttpRouteOptions hold;
  hold.hold_until_released = true;
  server.ServeBody("/p/full.zip", zip, hold);
  runner_.StartUpgradeThread();
  ASSERT_TRUE(server.WaitForRequests("/p/full.zip", 1, std::chrono::seconds(20)));
  runner_.StartUpgradeThread();  // ignored while a run is active
  runner_.CancelAndJoin();
  server.ReleaseHeld("/p/full.zip");
  EXPECT_FALSE(runner_.install_succeeded());
  EXPECT_FALSE(runner_.upgrade_thread_active());
  EXPECT_EQ(platform::os::ReadIniString(root_ + "/config.ini", "version", "ver", "", 259),
            "1.0.0.1");
  EXPECT_EQ(temp_.ReadFile("root/1.0.0.1/zarnclient"), "client 1");
  EXPECT_EQ(server.RequestCount("/p/full.zip"), 1u);

  // The next run installs it.
  server.ClearRoutes();
  server.ServeBody("/p/full.zip", zip);
  fs::remove_all(temp_.Path("data/tmp/edu/package_dir"));
  runner_.StartUpgradeThread();
  ASSERT_TRUE(prandel_test::WaitFor([&] { return !runner_.upgrade_thread_active(); },
                                    std::chrono::milliseconds(60000)));
  EXPECT_TRUE(runner_.install_succeeded());
  EXPECT_EQ(temp_.ReadFile("root/1.0.0.2/zarnclient"), "client 2");
  EXPECT_EQ(temp_.ReadFile("root/1.0.0.2/bin/x"), "x");
  EXPECT_EQ(temp_.ReadFile("root/1.0.0.1/zarnclient"), "client 1");
  EXPECT_FALSE(fs::exists(root_ + "/1.0.0.1/zarnclient.old"));
  EXPECT_EQ(platform::os::ReadIniString(root_ + "/config.ini", "version", "ver", "", 259),
            "1.0.0.2");
  EXPECT_EQ(prandel_test::Parse(
                RunDataReporter::GetInstance()->CurrentRecordText())["lc"]["event_content"]["desc"]
                .asString(),
            "install package success");
}

// The window's callbacks and the readers of the shared records run on other
// threads than the worker (the null window stands for the window here, so the
// run needs no widgets and suits the thread sanitizer).
TEST_F(PostInstallTest, CallbacksAndReadersDuringARunShareItSafely) {
  const std::string info =
      R"({"file_group":[{"name":"zarnclient","tag":"add","old_md5":"","patch_md5":"","new_md5":")" +
      platform::base::Md5Hex("client 2") + R"("}]})";
  const std::string zip =
      ::zarn_testing::ZipBytes({{"package_info_v3.json", info}, {"zarnclient", "client 2"}});
  zarn_testing::HttpTestServer server(zarn_testing::HttpTestServer::Scheme::kHttps);
  ASSERT_EQ(server.Start(), zarn_testing::HttpTestServer::kOk);
  UseCertificateOf(server);
  server.ServeBody("/p/full.zip", zip);
  temp_.WriteFile(
      "data/tmp/edu/update.json",
      R"({"config":{"version":"1.0.0.2","content":{"cn":"c"},"package":{"full_package":)"
      R"({"download_url":")" +
          server.Url("/p/full.zip") + R"(","md5":")" + platform::base::Md5Hex(zip) +
          R"(","space_required":{"decompress":1,"replace":1}}}}})");
  ASSERT_TRUE(
      application_->GetUpdateInfoManager()->ParseUpdateInfo(application_->update_info_file_));
  temp_.WriteFile("root/1.0.0.1/zarnclient", "client 1");
  zarn_testing::RecordingSleeper sleeper;
  runner_.set_sleeper_for_testing(&sleeper);
  runner_.run().local_package_dir = temp_.Path("data/tmp/edu");
  runner_.run().silent = true;

  runner_.StartUpgradeThread();
  std::atomic<bool> done{false};
  std::vector<std::thread> others;
  for (int t = 0; t < 3; ++t) {
    others.emplace_back([&] {
      while (!done.load()) {
        RunDataReporter::GetInstance()->CurrentRecordText();
        application_->GetHistoryConfig()->cancelled();
        runner_.OnClose();
      }
    });
  }
  // Retries while the run is active (it shows no failed page) are ignored;
  // the one after it starts again from the finished state.
  while (runner_.upgrade_thread_active())
    runner_.OnRetry();
  done.store(true);
  for (std::thread& thread : others)
    thread.join();
  EXPECT_TRUE(runner_.install_succeeded());
  EXPECT_EQ(temp_.ReadFile("root/1.0.0.2/zarnclient"), "client 2");
  // A retry after the success installs nothing again.
  const size_t requests = server.RequestCount("/p/full.zip");
  runner_.OnRetry();
  runner_.JoinWorker();
  EXPECT_EQ(server.RequestCount("/p/full.zip"), requests);
}

mode_t ModeOf(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

std::string ProgramBytes() {
  std::ifstream in("/bin/true", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Unix modes travel with the package's entries into the new version, never
// set-user-id or writable by others; a program that cannot run fails the
// install before the root changes, for a full package and a patch alike.
TEST_F(PostInstallTest, InstalledFilesKeepTheModesOfThePackageAndEveryProgramMustRun) {
  const std::string program = ProgramBytes();
  ASSERT_FALSE(program.empty());
  struct Entry {
    const char* name;
    std::string bytes;
    unsigned mode;
    mode_t installed;
  };
  const std::vector<Entry> entries = {
      {"zarnclient", program, 0755, 0755},       {"Dravik", program, 0755, 0755},
      {"tools/run.sh", "#!/bin/sh\n", 0755, 0755}, {"data.txt", "data", 0644, 0644},
      {"set_uid", program, 04755, 0755},           {"wide.txt", "wide", 0777, 0755},
      {"private.txt", "own", 0600, 0600},
  };
  auto unzip = [&](const std::vector<Entry>& list) {
    std::vector<zarn_testing::ZipEntry> zip;
    for (const Entry& entry : list)
      zip.push_back({entry.name, entry.bytes, false, entry.mode});
    zip.push_back({"launcher", program, false, 0755});
    zip.push_back({"config.ini", "[version]\nver=1.0.0.1\n; shipped\n", false, 0755});
    ASSERT_TRUE(zarn_testing::MakeZipEntries(temp_.Path("package.zip"), zip));
    fs::remove_all(run_.unzip_dir);
    ASSERT_TRUE(unpack_.Unzip(temp_.Path("package.zip"), run_.unzip_dir));
  };
  for (bool patch : {false, true}) {
    SCOPED_TRACE(patch ? "patch" : "full");
    fs::remove_all(dest_);
    temp_.WriteFile("root/launcher", "old launcher");
    temp_.WriteFile("root/config.ini", "[version]\nver=1.0.0.1\n");
    unzip(entries);
    PackageInfo package;
    for (const Entry& entry : entries) {
      // A patch merges the client by name; here it is added whole.
      if (!(patch && std::string(entry.name) == "zarnclient"))
        package.file_group.push_back(Item(entry.name, "add", entry.bytes));
    }
    if (!patch) {
      package.file_group.push_back(Item("launcher", "add", program));
      package.file_group.push_back(Item("config.ini", "add", "[version]\nver=1.0.0.1\n; shipped\n"));
    }
    std::string reason;
    ASSERT_TRUE(patch ? fill_.FillPatch(package, run_, &reason)
                      : fill_.FillFull(package, run_, &reason))
        << reason;
    for (const Entry& entry : entries) {
      if (patch && std::string(entry.name) == "zarnclient")
        continue;
      EXPECT_EQ(ModeOf(dest_ + "/" + entry.name), entry.installed) << entry.name;
    }
    if (!patch) {
      EXPECT_EQ(ModeOf(root_ + "/launcher"), 0755u);
      EXPECT_EQ(ModeOf(root_ + "/config.ini"), 0644u);
    }

    // A program whose entry says it may not run: the install fails and the
    // root stays as it was.
    fs::remove_all(dest_);
    temp_.WriteFile("root/launcher", "old launcher");
    temp_.WriteFile("root/config.ini", "[version]\nver=1.0.0.1\n");
    std::vector<Entry> broken = entries;
    broken[1].mode = 0644;
    unzip(broken);
    EXPECT_FALSE(patch ? fill_.FillPatch(package, run_, &reason)
                       : fill_.FillFull(package, run_, &reason));
    EXPECT_EQ(LastCode(), "repfile_f");
    EXPECT_NE(LastField("desc").find("cannot run: " + dest_ + "/Dravik"), std::string::npos)
        << LastField("desc");
    EXPECT_EQ(temp_.ReadFile("root/launcher"), "old launcher");
    EXPECT_EQ(temp_.ReadFile("root/config.ini"), "[version]\nver=1.0.0.1\n");
  }
}

// The bytes that are installed are the bytes whose MD5 was checked: a file
// of the unzipped package that is a link, or that changed after the unzip,
// is not installed.
TEST_F(PostInstallTest, OnlyTheCheckedBytesOfAPackageFileAreInstalled) {
  temp_.WriteFile("elsewhere/client", "client 2");
  fs::create_directories(run_.unzip_dir);
  fs::create_symlink(temp_.Path("elsewhere/client"), run_.unzip_dir + "/zarnclient");
  PackageInfo package;
  package.file_group = {Item("zarnclient", "add", "client 2")};
  std::string reason;
  EXPECT_FALSE(fill_.FillFull(package, run_, &reason));
  EXPECT_EQ(LastCode(), "repfile_f");
  EXPECT_EQ(temp_.ReadFile("root/1.0.0.2/zarnclient"), "new client");

  fs::remove(run_.unzip_dir + "/zarnclient");
  temp_.WriteFile("data/tmp/edu/unzip_dir/zarnclient", "client 3");
  EXPECT_FALSE(fill_.FillFull(package, run_, &reason));
  EXPECT_EQ(LastCode(), "md5_mism");
  EXPECT_EQ(temp_.ReadFile("root/1.0.0.2/zarnclient"), "new client");
  for (const auto& entry : fs::directory_iterator(dest_))
    EXPECT_NE(entry.path().filename().string().rfind("zarnclient.", 0), 0u)
        << "a staged copy is left: " << entry.path();
}

// Only a folder of the updater's user that no one else may write to holds
// the package: one that another user owns or may write to is refused before
// anything is downloaded into it.
TEST_F(PostInstallTest, APackageFolderOfAnotherUserIsRefused) {
  run_.local_package_dir = temp_.Path("pkg");
  run_.package_dir = run_.local_package_dir + "/package_dir";
  run_.unzip_dir = run_.local_package_dir + "/unzip_dir";
  fs::create_directories(run_.local_package_dir);
  chmod(run_.local_package_dir.c_str(), 0700);
  folders_.CreateFolders(run_);
  EXPECT_EQ(ModeOf(run_.package_dir), 0700u);
  EXPECT_EQ(ModeOf(run_.unzip_dir), 0700u);
  EXPECT_TRUE(folders_.CheckFolders(run_));

  struct Case {
    const char* name;
    std::function<void()> arrange;
  } const kCases[] = {
      {"owned by another user",
       [&] {
         runner::SetFolderOwnerReaderForTesting([&](const std::string& path, uid_t real) {
           return path == run_.local_package_dir ? uid_t{65534} : real;
         });
       }},
      {"writable by everyone", [&] { chmod(run_.unzip_dir.c_str(), 0777); }},
      {"a link to another folder",
       [&] {
         fs::remove_all(run_.package_dir);
         fs::create_directories(temp_.Path("planted"));
         fs::create_directory_symlink(temp_.Path("planted"), run_.package_dir);
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    EXPECT_FALSE(folders_.CheckFolders(run_));
    EXPECT_EQ(LastCode(), "no_file_dir");
    EXPECT_NE(LastField("desc").find("CheckPackageFolders refused"), std::string::npos);
    runner::SetFolderOwnerReaderForTesting(nullptr);
    fs::remove_all(run_.local_package_dir);
    fs::create_directories(run_.local_package_dir);
    chmod(run_.local_package_dir.c_str(), 0700);
    folders_.CreateFolders(run_);
  }
}

// The download button opens only a web address, through the desktop's URL
// opener, and ends the run's history either way.
TEST_F(PostInstallTest, DownloadButtonOpensOnlyAWebAddress) {
  const std::string opened = temp_.Path("opened");
  ASSERT_TRUE(prandel_test::WriteRecordingStandIn(temp_.Path("bin/xdg-open"), opened));
  platform::os::SetUrlOpenerForTesting(temp_.Path("bin/xdg-open"));
  for (const char* url : {"file:///etc/passwd", "https://example.test/p a", "javascript:x",
                          "https://example.test/download"}) {
    SCOPED_TRACE(url);
    runner_.run().product_url = url;
    runner_.OnDownLoad();
  }
  // The one web address is the only start; it arrives as one argument.
  std::vector<prandel_test::RecordedRun> runs =
      prandel_test::WaitForRecordedRuns(opened, 1, milliseconds(30000));
  platform::os::SetUrlOpenerForTesting("");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].argv,
            (std::vector<std::string>{temp_.Path("bin/xdg-open"), "https://example.test/download"}));
}

TEST(DesktopEntry, ExecIsQuotedAndEveryOtherLineKept) {
  const struct {
    const char* program;
    const char* exec;
  } kCases[] = {
      {"/opt/zarn/launcher", "/opt/zarn/launcher"},
      {"/home/a b/launcher", "\"/home/a b/launcher\""},
      {"/x/$HOME\"q`/l", "\"/x/\\\\$HOME\\\\\"q\\\\`/l\""},
      {"/x/100%/l", "/x/100%%/l"},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(runner::QuoteDesktopExecProgram(c.program), c.exec) << c.program;

  zarn_testing::TempFolder temp;
  const std::string file =
      temp.WriteFile("z.desktop", "# c\r\n[Desktop Entry]\r\nType=Application\r\n");
  ASSERT_EQ(chmod(file.c_str(), 0755), 0);
  ASSERT_EQ(runner::RewriteDesktopEntryExec(file, "/opt/l"), 0);
  EXPECT_EQ(temp.ReadFile("z.desktop"),
            "# c\r\n[Desktop Entry]\r\nExec=/opt/l\nType=Application\r\n");
  struct stat info;
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  EXPECT_EQ(runner::RewriteDesktopEntryExec(file, "/opt/l\nExec=evil"), EINVAL);
  const std::string plain = temp.WriteFile("plain.desktop", "Name=x\n");
  EXPECT_EQ(runner::RewriteDesktopEntryExec(plain, "/opt/l"), EINVAL);
  EXPECT_EQ(temp.ReadFile("plain.desktop"), "Name=x\n");
  EXPECT_EQ(runner::RewriteDesktopEntryExec(temp.Path("missing.desktop"), "/opt/l"), ENOENT);
  EXPECT_FALSE(fs::exists(temp.Path("missing.desktop")));
}

}  // namespace
