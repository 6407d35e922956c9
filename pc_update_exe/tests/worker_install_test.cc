// The upgrade worker of a silent run over the tests' https server, from a
// temporary install tree: which package folder it takes, and which target
// versions it refuses.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <vector>
#include <string>

#include <gtest/gtest.h>

#include "pc_update_exe/app/main_application.h"
#include "pc_update_exe/app/update_info_manager.h"
#include "pc_update_exe/report/run_data_reporter.h"
#include "pc_update_exe/runner/upgrade_common_runner.h"
#include "pc_update_exe/tests/idle_runner.h"
#include "pc_update_exe/tests/prandel_install_fixture.h"
#include "pc_update_exe/tests/student_client_setup.h"
#include "pc_update_exe/util/daemon_stop_settings.h"
#include "platform/base/md5.h"
#include "platform/os/fixed_volumes.h"
#include "platform/os/ini_file.h"
#include "src/settings/core_settings.h"
#include "testing/http/http_test_server.h"
#include "testing/support/recording_sleeper.h"
#include "testing/support/temp_folder.h"
#include "testing/support/zip_builder.h"

namespace {

namespace fs = std::filesystem;

class WorkerInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    environment_.Set("XDG_CONFIG_HOME", temp_.Path("config"));
    environment_.Set("LOCALAPPDATA", temp_.Path("appdata"));
    environment_.Set("XDG_DESKTOP_DIR", temp_.Path("desktop"));
    temp_.WriteFile("root/launcher", "launcher");
    temp_.WriteFile("root/config.ini", "[version]\nver=1.0.0.1\nname=zarnclient\n");
    temp_.WriteFile("root/1.0.0.1/zarnclient", "client 1");
    temp_.WriteFile("root/1.0.0.1/Prandel", "running updater");
    ASSERT_TRUE(
        prandel_test::WriteRecordingStandIn(temp_.Path("bin/systemctl"), temp_.Path("stops")));
    DaemonStopSettings stop;
    stop.systemctl_path = temp_.Path("bin/systemctl");
    SetDaemonStopSettings(stop);

    prandel_test::NameStudentClient(application_, temp_);
    runner_.set_wait_for_testing([](int64_t) {});
    runner_.set_sleeper_for_testing(&sleeper_);
    runner_.run().unzip_dir = temp_.Path("data/tmp/edu/unzip_dir");
    runner_.run().local_package_dir = temp_.Path("data/tmp/edu");
    runner_.run().silent = true;
  }

  // Serves the full package |zip| over https with the server's authority
  // trusted, so that nothing but the package's record could refuse it, and
  // writes the update.json of |version| that names it.
  void ServeFullPackage(zarn_testing::HttpTestServer* server,
                        const std::string& zip,
                        const std::string& version) {
    ASSERT_EQ(server->Start(), zarn_testing::HttpTestServer::kOk);
    const std::string ca = temp_.Path("server_ca.pem");
    ASSERT_EQ(server->WriteCaCertificate(ca), zarn_testing::HttpTestServer::kOk);
    settings::CoreSettings core = saved_settings_;
    core.builtins.ca_bundle = ca;
    settings::SetCoreSettings(core);
    server->ServeBody("/p/full.zip", zip);
    Json::Value update;
    update["config"]["version"] = version;
    update["config"]["content"]["cn"] = "c";
    Json::Value& full = update["config"]["package"]["full_package"];
    full["download_url"] = server->Url("/p/full.zip");
    full["md5"] = platform::base::Md5Hex(zip);
    full["space_required"]["decompress"] = 1;
    full["space_required"]["replace"] = 1;
    temp_.WriteFile("data/tmp/edu/update.json", update.toStyledString());
    ASSERT_TRUE(
        application_->GetUpdateInfoManager()->ParseUpdateInfo(application_->update_info_file_));
  }

  // A full package that installs the client "client 2".
  static std::string ClientPackage() {
    const std::string info =
        R"({"file_group":[{"name":"zarnclient","tag":"add","old_md5":"","patch_md5":"",)"
        R"("new_md5":")" +
        platform::base::Md5Hex("client 2") + R"("}]})";
    return zarn_testing::ZipBytes({{"package_info_v3.json", info}, {"zarnclient", "client 2"}});
  }

  void RunWorker() {
    runner_.StartUpgradeThread();
    ASSERT_TRUE(prandel_test::WaitFor([&] { return !runner_.upgrade_thread_active(); },
                                      std::chrono::milliseconds(60000)));
  }

  void TearDown() override {
    platform::os::SetFixedVolumesOverride(nullptr);
    settings::SetCoreSettings(saved_settings_);
    SetDaemonStopSettings(DaemonStopSettings());
    application_->program_folder_.clear();
    application_->cache_dir_.clear();
    application_->update_info_file_.clear();
  }

  zarn_testing::TempFolder temp_;
  zarn_testing::ScopedEnvironment environment_;
  const settings::CoreSettings saved_settings_ = *settings::GetCoreSettings();
  app::MainApplication* application_ = app::MainApplication::GetInstance();
  zarn_testing::RecordingSleeper sleeper_;
  prandel_test::IdleRunner runner_;
};

// The package is public: another user may copy it, with its right MD5, into
// a folder of theirs on a volume everyone may write to. The run takes no
// such folder, downloads its own package and installs it; the other user's
// folder is left as it was.
TEST_F(WorkerInstallTest, APackageFolderOfAnotherUserIsSkippedAndTheRunDownloadsItsOwn) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to give the planted folder to another user";
  const std::string zip = ClientPackage();
  zarn_testing::HttpTestServer server(zarn_testing::HttpTestServer::Scheme::kHttps);
  ASSERT_NO_FATAL_FAILURE(ServeFullPackage(&server, zip, "1.0.0.2"));
  const std::string volume = temp_.Path("volume");
  const std::string planted = volume + "/saasstudentupdatetmp";
  temp_.WriteFile("volume/saasstudentupdatetmp/package_dir/full.zip", zip);
  ASSERT_EQ(0, chmod(volume.c_str(), 01777));
  for (const std::string& path :
       {planted, planted + "/package_dir", planted + "/package_dir/full.zip"})
    ASSERT_EQ(0, chown(path.c_str(), 65534, 65534)) << path;
  const std::vector<std::string> volumes = {volume};
  platform::os::SetFixedVolumesOverride(&volumes);

  app::UpdateInfoManager* manager = application_->GetUpdateInfoManager();
  runner_.run().package_exists = manager->FindDownloadedPackage();
  runner_.run().existing_package_dir = manager->package_folder();
  EXPECT_FALSE(runner_.run().package_exists);
  EXPECT_EQ(runner_.run().existing_package_dir, "");
  ASSERT_NO_FATAL_FAILURE(RunWorker());
  EXPECT_TRUE(runner_.install_succeeded()) << RunDataReporter::GetInstance()->CurrentRecordText();
  EXPECT_GT(server.RequestCount("/p/full.zip"), 0u) << "the run downloads its own package";
  EXPECT_EQ(temp_.ReadFile("root/1.0.0.2/zarnclient"), "client 2");
  EXPECT_EQ(platform::os::ReadIniString(temp_.Path("root/config.ini"), "version", "ver", "", 259),
            "1.0.0.2");
  struct stat planted_info;
  ASSERT_EQ(0, stat((planted + "/package_dir/full.zip").c_str(), &planted_info));
  EXPECT_EQ(planted_info.st_uid, 65534u);
}

// The version that update.json names becomes the new version folder and
// config.ini's "ver": the upgrade worker installs nothing, and fetches no
// package, for one that is not four dot-joined numbers.
class TargetVersionTest : public WorkerInstallTest,
                          public ::testing::WithParamInterface<const char*> {};

TEST_P(TargetVersionTest, AVersionThatIsNotFourNumbersInstallsNothing) {
  // A full package that would install as it should under a good version.
  zarn_testing::HttpTestServer server(zarn_testing::HttpTestServer::Scheme::kHttps);
  ASSERT_NO_FATAL_FAILURE(ServeFullPackage(&server, ClientPackage(), GetParam()));
  ASSERT_NO_FATAL_FAILURE(RunWorker());
  EXPECT_FALSE(runner_.install_succeeded());
  EXPECT_EQ(server.RequestCount("/p/full.zip"), 0u);
  // The install tree is as it was: no new folder, the launcher's version kept.
  std::set<std::string> entries;
  for (const auto& entry : fs::directory_iterator(temp_.Path("root")))
    entries.insert(entry.path().filename().string());
  EXPECT_EQ(entries, (std::set<std::string>{"1.0.0.1", "config.ini", "launcher"}));
  EXPECT_EQ(temp_.ReadFile("root/1.0.0.1/zarnclient"), "client 1");
  EXPECT_EQ(platform::os::ReadIniString(temp_.Path("root/config.ini"), "version", "ver", "", 259),
            "1.0.0.1");
  EXPECT_FALSE(fs::exists(temp_.Path("1.0.2")));
}

INSTANTIATE_TEST_SUITE_P(Versions,
                         TargetVersionTest,
                         ::testing::Values("1.0.2", "1.0.0.2.3", "../1.0.0.2", "1.0.0.2/..",
                                           "1.0.0.x", " 1.0.0.2", ""));

}  // namespace
