// The upgrade runners through the real Prandel from a temporary install tree
// against the loopback peers. Without a display the windows run offscreen; an
// interactive run ends when its window is closed over the window channel.
#include <json/json.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pc_update_exe/tests/prandel_install_fixture.h"
#include "platform/base/md5.h"
#include "platform/os/named_marker.h"
#include "testing/support/child_process_runner.h"
#include "testing/support/zip_builder.h"

namespace {

namespace fs = std::filesystem;
using prandel_test::Parse;
using prandel_test::WaitFor;
using std::chrono::milliseconds;

// Version 2.0.0.1, whose one file is the client "client 2", as a full package
// served by name and by address.
class RunnersTest : public prandel_test::PrandelInstallFixture {
 protected:
  // Serves the package and answers update.json offering it, with the silent
  // strategy when |silent|.
  void ServeVersionTwo(bool silent) {
    const std::string info =
        R"({"file_group":[)"
        R"({"name":"zarnclient","tag":"add","old_md5":"","patch_md5":"","new_md5":")" +
        platform::base::Md5Hex("client 2") + R"("}]})";
    const std::string zip =
        ::zarn_testing::ZipBytes({{"package_info_v3.json", info}, {"zarnclient", "client 2"}});
    by_name_.ServeBody("/p/full.zip", zip);
    by_address_.ServeBody("/p/full.zip", zip);
    ServeCheck(R"({"strategy":{"force":false,"silent":)" + std::string(silent ? "true" : "false") +
               R"(},"config":{"version":"2.0.0.1","content":{"cn":"c"},"package":{"full_package":)"
               R"({"download_url":")" +
               by_name_.Url("/p/full.zip") + R"(","md5":")" + platform::base::Md5Hex(zip) +
               R"(","space_required":{"decompress":1,"replace":1}}}}})");
  }
};

const char kPackageBytes[] = "a package that is only downloaded";
const char kDonePageShown[] = "ProcessWindowWin: page upgrade_done_dialog_new.xml shown";
const char kFailedPageShown[] = "ProcessWindowWin: page upgrade_failed_dialog_new.xml shown";

std::string UpdateJson(const std::string& version,
                       bool silent,
                       const std::string& package_url = std::string()) {
  std::string package = "{}";
  if (!package_url.empty()) {
    package = R"({"full_package":{"download_url":")" + package_url + R"(","md5":")" +
              platform::base::Md5Hex(kPackageBytes) +
              R"(","space_required":{"decompress":1,"replace":1}}})";
  }
  return R"({"strategy":{"force":false,"silent":)" + std::string(silent ? "true" : "false") +
         R"(},"config":{"version":")" + version +
         R"(","content":{"cn":"c","en":"e"},"product_url":"https://localhost/p","package":)" +
         package + "}}";
}

// Whether a sent record, or the updater's log, carries |text|.
bool Recorded(const std::vector<Json::Value>& records, const std::string& text) {
  return std::any_of(records.begin(), records.end(), [&](const Json::Value& record) {
    return record["lc"]["event_content"]["desc"].asString().find(text) != std::string::npos;
  });
}

TEST_F(RunnersTest, SilentRunOutcomesWithoutAWindowToTell) {
  struct Case {
    const char* name;
    std::string update_json;  // empty: the service fails every attempt
    std::string update_config;
    int exit_code;
    const char* log_line;
  } cases[] = {
      {"auto update switched off", UpdateJson("2.0.0.1", true), R"({"auto_update":false})", 3,
       "SilenceRunner::Run auto_update false"},
      {"newer, but no silent strategy", UpdateJson("2.0.0.1", false), R"({"auto_update":"false"})",
       3, "SilenceRunner::Run() end, need_update=1"},
      {"nothing newer", UpdateJson("1.0.0.1", true), "", 3,
       "SilenceRunner::Run() end, need_update=0"},
      {"service down", "", "", 1, " SilenceRunner:: download update_info failed "},
      {"update.json unreadable", "not json", "", 3,
       "SilenceRunner:ParseUpdateJson() failed, content=not json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    by_name_.ClearRoutes();
    by_address_.ClearRoutes();
    by_name_.ClearRequests();
    by_address_.ClearRequests();
    if (!c.update_json.empty())
      ServeCheck(c.update_json);
    fs::remove_all(cache_ + "/update_config");
    if (!c.update_config.empty())
      temp_.WriteFile("appdata/zarnclient/tarvolesk/update_config/edu/update_config.json",
                      c.update_config);
    EXPECT_EQ(c.exit_code, RunPrandel({"--mode=silent", "--action=silent"}));
    EXPECT_NE(std::string::npos, Log("Prandel.log").find(c.log_line)) << Log("Prandel.log");
    EXPECT_FALSE(fs::exists(root_ + "/2.0.0.1"));
    EXPECT_FALSE(fs::exists(cache_ + "/tmp/edu/package_dir"));
  }
  // No request when switched off; three attempts when the service is down.
  // The unreadable update.json tidied the old version away.
  EXPECT_FALSE(fs::exists(root_ + "/0.9.0.0"));
  EXPECT_TRUE(fs::exists(root_ + "/1.0.0.0"));
}

TEST_F(RunnersTest, SilentRunLeavesAnOpenClientAlone) {
  ServeCheck(UpdateJson("2.0.0.1", true));
  ListenAsClient("marovel", kTitle);
  EXPECT_EQ(0, RunPrandel({"--mode=silent", "--action=silent"}));
  EXPECT_TRUE(client_.notices().empty());
  EXPECT_NE(std::string::npos,
            Log("Prandel.log").find("SilenceRunner::Run() MasterIsRunning, just skip"));
  EXPECT_FALSE(fs::exists(root_ + "/2.0.0.1"));
}

// Installed outside the local application data folder: the package is only
// downloaded, while the "update_download" marker tells the client so.
TEST_F(RunnersTest, SilentRunOutsideLocalAppDataOnlyDownloads) {
  zarn_testing::HttpRouteOptions hold;
  hold.hold_until_released = true;
  by_name_.ServeBody("/p/full.zip", kPackageBytes, hold);
  by_address_.ServeBody("/p/full.zip", kPackageBytes, hold);
  ServeCheck(UpdateJson("2.0.0.1", true, by_name_.Url("/p/full.zip")));
  zarn_testing::ScopedChildProcess prandel;
  ASSERT_EQ(0, prandel.Start(Options({"--mode=silent", "--action=silent"})));
  ASSERT_TRUE(WaitFor(
      [this] {
        return by_name_.RequestCount("/p/full.zip") + by_address_.RequestCount("/p/full.zip") > 0;
      },
      milliseconds(30000)));
  EXPECT_TRUE(platform::os::NamedMarker::IsHeld(std::string("update_download") + kTn));
  by_name_.ReleaseHeld("/p/full.zip");
  by_address_.ReleaseHeld("/p/full.zip");
  int exit_code = -1;
  ASSERT_EQ(0, prandel.Wait(60000, &exit_code));
  // Nothing was installed, so the silent run counts as not done.
  EXPECT_EQ(1, exit_code);
  EXPECT_FALSE(platform::os::NamedMarker::IsHeld(std::string("update_download") + kTn));
  EXPECT_EQ(kPackageBytes,
            temp_.ReadFile("appdata/zarnclient/tarvolesk/tmp/edu/package_dir/full.zip"));
  EXPECT_FALSE(fs::exists(root_ + "/2.0.0.1"));
  EXPECT_TRUE(Recorded(Records(), "download package success, Do not need to install"));
}

TEST_F(RunnersTest, AutomaticAndAcceptedUpgradesWithNothingToInstall) {
  // Nothing newer: the automatic run ends with 3 and installs nothing.
  ServeCheck(UpdateJson("1.0.0.1", false));
  EXPECT_EQ(3, RunPrandel({"--action=autoupgrade"}));
  EXPECT_EQ(1u, by_address_.RequestCount("/check") + by_name_.RequestCount("/check"));
  // The service failing every attempt: the failed page, and a close ends the
  // run with 3.
  by_name_.ClearRoutes();
  by_address_.ClearRoutes();
  EXPECT_EQ(3, RunPrandelAndClose({"--action=autoupgrade"}, kFailedPageShown));
  EXPECT_NE(std::string::npos,
            Log("Prandel.log")
                .find("runner::AutoUpgradeRunner::DownloadUpdateInfodownload update "
                      "config count = 3"));
  // The accepted upgrade without the check's update.json may not start (-1).
  fs::remove(cache_ + "/tmp/edu/update.json");
  EXPECT_EQ(255, RunPrandel({"--action=upgrade"}));
  EXPECT_NE(std::string::npos, Log("Prandel.log").find("ParseUpdateInfo failed"));
  EXPECT_FALSE(fs::exists(root_ + "/2.0.0.1"));
}

// The accepted upgrade installs the full package of the update.json the check
// stored, and the launcher then starts the new version.
TEST_F(RunnersTest, AcceptedUpgradeInstallsTheFullPackage) {
  const std::string info =
      R"({"file_group":[)"
      R"({"name":"zarnclient","tag":"add","old_md5":"","patch_md5":"","new_md5":")" +
      platform::base::Md5Hex("client 2") +
      R"("},{"name":"bin/x","tag":"add","old_md5":"","patch_md5":"","new_md5":")" +
      platform::base::Md5Hex("x") + R"("}]})";
  const std::string zip = ::zarn_testing::ZipBytes(
      {{"package_info_v3.json", info}, {"zarnclient", "client 2"}, {"bin/x", "x"}});
  by_name_.ServeBody("/p/full.zip", zip);
  by_address_.ServeBody("/p/full.zip", zip);
  temp_.WriteFile(
      "appdata/zarnclient/tarvolesk/tmp/edu/update.json",
      R"({"config":{"version":"2.0.0.1","content":{"cn":"c"},"package":{"full_package":)"
      R"({"download_url":")" +
          by_name_.Url("/p/full.zip") + R"(","md5":")" + platform::base::Md5Hex(zip) +
          R"(","space_required":{"decompress":1,"replace":1}}}}})");
  EXPECT_EQ(0, RunPrandelAndClose({"--action=upgrade"}, kDonePageShown));
  EXPECT_EQ("client 2", temp_.ReadFile("1.2.3.4/client/2.0.0.1/zarnclient"));
  EXPECT_EQ("x", temp_.ReadFile("1.2.3.4/client/2.0.0.1/bin/x"));
  EXPECT_NE(std::string::npos, temp_.ReadFile("1.2.3.4/client/config.ini").find("ver=2.0.0.1"));
  Json::Value history =
      Parse(temp_.ReadFile("appdata/zarnclient/tarvolesk/history_dir/edu/history.json"));
  EXPECT_FALSE(history["Cancelled"].asBool());
  EXPECT_FALSE(history["LastUpgradeTime"].asString().empty());
  EXPECT_TRUE(Recorded(Records(), "install package success"));
}

// A client window that opens while the silent run fetches (so it was not open
// at the start) is told with the silent key set; only a notice it took hands
// the update on. One case per test: a window entry outlives its listener.
class SilentNoticeTest : public RunnersTest {
 protected:
  void RunWithAClientOpeningMeanwhile(bool silent_strategy, int answer, int exit_code) {
    zarn_testing::HttpRouteOptions hold;
    hold.hold_until_released = true;
    ServeCheck(UpdateJson("2.0.0.1", silent_strategy), hold);
    zarn_testing::ScopedChildProcess prandel;
    ASSERT_EQ(0, prandel.Start(Options({"--mode=silent", "--action=silent"})));
    ASSERT_TRUE(WaitFor(
        [this] { return by_name_.RequestCount("/check") + by_address_.RequestCount("/check") > 0; },
        milliseconds(30000)));
    client_.set_answer(answer);
    ListenAsClient("marovel", kTitle);
    by_name_.ReleaseHeld("/check");
    by_address_.ReleaseHeld("/check");
    int code = -1;
    ASSERT_EQ(0, prandel.Wait(60000, &code));
    EXPECT_EQ(exit_code, code);
    const std::vector<std::string> notices = client_.notices();
    ASSERT_EQ(1u, notices.size());
    ASSERT_FALSE(notices[0].empty());
    EXPECT_NE('\0', notices[0].back());
    const Json::Value keys = Parse(notices[0]);
    EXPECT_EQ((std::vector<std::string>{"content", "isManual", "isSilent", "is_force_update",
                                        "need_update", "targetVersion"}),
              keys.getMemberNames());
    EXPECT_EQ("true", keys["need_update"].asString());
    EXPECT_EQ("false", keys["is_force_update"].asString());
    EXPECT_EQ("2.0.0.1", keys["targetVersion"].asString());
    EXPECT_EQ("true", keys["isManual"].asString());
    EXPECT_EQ("true", keys["isSilent"].asString());
    EXPECT_EQ("c", keys["content"].asString());
    // A refused notice is a failed system call, never a success.
    bool refusal_recorded = false;
    for (const Json::Value& record : Records()) {
      if (record["lc"]["event_content"]["desc"].asString().find(
              "The user should be notified, but there is no") == std::string::npos)
        continue;
      refusal_recorded = true;
      EXPECT_EQ("sys_call_f", Code(record));
    }
    EXPECT_EQ(answer < 0, refusal_recorded);
    EXPECT_FALSE(fs::exists(root_ + "/2.0.0.1"));
  }
};

TEST_F(SilentNoticeTest, TakenWithoutSilentStrategyEndsWithNothingToInstall) {
  RunWithAClientOpeningMeanwhile(false, 1, 3);
  Json::Value history =
      Parse(temp_.ReadFile("appdata/zarnclient/tarvolesk/history_dir/edu/history.json"));
  EXPECT_TRUE(history["Notified"].asBool());
  EXPECT_TRUE(history["Cancelled"].asBool());
}

TEST_F(SilentNoticeTest, TakenWithSilentStrategyHandsTheUpdateOn) {
  RunWithAClientOpeningMeanwhile(true, 1, 0);
}

TEST_F(SilentNoticeTest, RefusedIsRecordedAndHandsNothingOn) {
  RunWithAClientOpeningMeanwhile(true, -1, 1);
}

// The automatic upgrade fetches update.json and installs the newer version.
TEST_F(RunnersTest, AutomaticUpgradeInstallsANewerVersion) {
  ServeVersionTwo(false);
  EXPECT_EQ(0, RunPrandelAndClose({"--action=autoupgrade"}, kDonePageShown));
  EXPECT_EQ("client 2", temp_.ReadFile("1.2.3.4/client/2.0.0.1/zarnclient"));
  EXPECT_NE(std::string::npos, temp_.ReadFile("1.2.3.4/client/config.ini").find("ver=2.0.0.1"));
}

// The daily silent run with the silent strategy and no client window, with the
// install root under the local application data folder: the upgrade runs
// hidden to its end, and no client is started.
TEST_F(RunnersTest, SilentRunInstallsHiddenUnderLocalAppData) {
  prandel_json_["ProductInstName"] = "client";
  WritePrandelJson();
  ServeVersionTwo(true);
  platform::os::SpawnOptions options = Options({"--mode=silent", "--action=silent"});
  for (auto& variable : options.environment_additions) {
    if (variable.first == "LOCALAPPDATA")
      variable.second = temp_.Path("1.2.3.4");
  }
  int exit_code = -1;
  ASSERT_EQ(0, zarn_testing::RunChildProcess(options, 60000, &exit_code));
  EXPECT_EQ(0, exit_code);
  EXPECT_EQ("client 2", temp_.ReadFile("1.2.3.4/client/2.0.0.1/zarnclient"));
  EXPECT_NE(std::string::npos, temp_.ReadFile("1.2.3.4/client/config.ini").find("ver=2.0.0.1"));
  const std::string log =
      temp_.ReadFile("1.2.3.4/zarnclient/tarvolesk/update_log/edu/Prandel.log");
  EXPECT_NE(std::string::npos, log.find("Silent Upgrade success")) << log;
  // The client starts only from a silent window the user was shown.
  EXPECT_EQ(std::string::npos, log.find("master exe path")) << log;
  EXPECT_TRUE(Recorded(Records(), "install package success"));
}

// The silent run from a folder whose path names no version: nothing to
// install into, result 5.
TEST_F(RunnersTest, SilentRunFromAFolderWithoutAVersionEndsWithFive) {
  ServeVersionTwo(true);
  const std::string plain = temp_.Path("plain/current");
  fs::create_directories(plain);
  for (const auto& entry : fs::directory_iterator(program_))
    fs::copy(entry.path(), plain + "/" + entry.path().filename().string());
  platform::os::SpawnOptions options = Options({"--mode=silent", "--action=silent"});
  options.argv[0] = plain + "/Prandel";
  int exit_code = -1;
  ASSERT_EQ(0, zarn_testing::RunChildProcess(options, 60000, &exit_code));
  EXPECT_EQ(5, exit_code);
  EXPECT_NE(std::string::npos,
            Log("Prandel.log").find("SilenceRunner::Run mutidir update false"));
  EXPECT_TRUE(Recorded(Records(), "SilenceRunner::CheckMutiDirNeedUpdate not multi dir"));
  EXPECT_FALSE(fs::exists(root_ + "/2.0.0.1"));
  EXPECT_FALSE(fs::exists(temp_.Path("plain/2.0.0.1")));
}

}  // namespace
