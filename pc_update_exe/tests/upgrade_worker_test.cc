// The upgrade worker of a silent run and the window's callbacks around it,
// against a temporary install tree and the tests' https server.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "pc_update_exe/report/run_data_reporter.h"
#include "pc_update_exe/runner/install_files.h"
#include "pc_update_exe/tests/post_install_fixture.h"
#include "pc_update_exe/tests/prandel_install_fixture.h"
#include "platform/base/md5.h"
#include "platform/os/ini_file.h"
#include "platform/os/url_opener.h"
#include "testing/http/http_test_server.h"
#include "testing/support/recording_sleeper.h"
#include "testing/support/zip_builder.h"

namespace prandel_test {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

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
  ASSERT_TRUE(WaitFor([&] { return !runner_.upgrade_thread_active(); },
                                    std::chrono::milliseconds(60000)));
  EXPECT_TRUE(runner_.install_succeeded());
  EXPECT_EQ(temp_.ReadFile("root/1.0.0.2/zarnclient"), "client 2");
  EXPECT_EQ(temp_.ReadFile("root/1.0.0.2/bin/x"), "x");
  EXPECT_EQ(temp_.ReadFile("root/1.0.0.1/zarnclient"), "client 1");
  EXPECT_FALSE(fs::exists(root_ + "/1.0.0.1/zarnclient.old"));
  EXPECT_EQ(platform::os::ReadIniString(root_ + "/config.ini", "version", "ver", "", 259),
            "1.0.0.2");
  EXPECT_EQ(Parse(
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
           return path == run_.local_package_dir ? AnotherUser() : real;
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
  ASSERT_TRUE(WriteRecordingStandIn(temp_.Path("bin/xdg-open"), opened));
  platform::os::SetUrlOpenerForTesting(temp_.Path("bin/xdg-open"));
  for (const char* url : {"file:///etc/passwd", "https://example.test/p a", "javascript:x",
                          "https://example.test/download"}) {
    SCOPED_TRACE(url);
    runner_.run().product_url = url;
    runner_.OnDownLoad();
  }
  // The one web address is the only start; it arrives as one argument.
  std::vector<RecordedRun> runs =
      WaitForRecordedRuns(opened, 1, milliseconds(30000));
  platform::os::SetUrlOpenerForTesting("");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].argv,
            (std::vector<std::string>{temp_.Path("bin/xdg-open"), "https://example.test/download"}));
}

}  // namespace
}  // namespace prandel_test
