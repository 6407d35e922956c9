/*
 * Runs AppFileCollector on a real temporary folder: config writes, third_log additions, two
 * processes adding at once, rejected tn values, and a launch with a shell script in the uploader's
 * place. The fixture publishes its settings for the whole process before a test and puts defaults
 * back afterwards, because the code under test reads global settings instead of taking them as
 * arguments. Config() reads through ReadUploadConfig, so the checks take the same lock as the
 * writers.
 */
#include "src/file_collector/app_file_collector.h"

#include <json/json.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "src/device_id/machine_guid.h"
#include "src/file_collector/upload_config_file.h"
#include "src/settings/core_settings.h"
#include "testing/support/temp_folder.h"

namespace {

class AppFileCollectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_.tn = "edu";
    settings_.data_folder = temp_.path();
    settings_.program_folder = temp_.Path("program");
    settings_.program_file_name = "zarnclient";
    settings_.program_version = "1.0.2.3";
    settings_.server_url = "https://api.example/";
    settings_.sls_report_bl = "bl";
    settings_.sls_report_client_id = "pc";
    settings::SetCoreSettings(settings_);
  }
  void TearDown() override { settings::SetCoreSettings(settings::CoreSettings()); }

  // The read's result is ignored on purpose of the checks: a missing file leaves the value null,
  // which the first test looks for.
  Json::Value Config() {
    Json::Value config;
    file_collector::ReadUploadConfig(AppFileCollector::GetUploadConfigPath(), &config);
    return config;
  }

  zarn_testing::TempFolder temp_;
  // A working copy: a change made here reaches the collector only after another SetCoreSettings
  // call, as in the tn test.
  settings::CoreSettings settings_;
};

TEST_F(AppFileCollectorTest, BasicUploadInfoHoldsTheUploadersKeys) {
  AppFileCollector::WriteThirdLogDir("/before");  // no file yet: nothing written
  EXPECT_TRUE(Config().isNull());
  ASSERT_TRUE(AppFileCollector::WriteBasicUploadInfo());
  AppFileCollector::WriteThirdLogDir("/var/log/plugin");
  ASSERT_TRUE(AppFileCollector::WriteBasicUploadInfo());  // replaces the whole file
  Json::Value config = Config();
  for (const char* key : {"server_url", "master_version", "master_guid", "master_name", "dump",
                          "logs", "tn", "client_type", "sls_report_bl"}) {
    EXPECT_TRUE(config[key].isString()) << key;
  }
  // "/var/log/plugin" was added between the two full writes, so its absence shows that the second
  // one began from an empty object.
  EXPECT_FALSE(config.isMember("third_log"));
  std::string base = temp_.path() + "/zarnclient/tarvolesk";
  // GetDumpDir applies the log drive, so this also expects ApplyLogDumpDrive to leave the
  // temporary folder's path unchanged.
  EXPECT_EQ(base + "/dump", config["dump"].asString());
  EXPECT_EQ(base + "/logs/edu", config["logs"].asString());
  EXPECT_EQ(base + "/upload_config/edu/upload_config.json", AppFileCollector::GetUploadConfigPath());
  EXPECT_EQ(base::guid::GetDeviceGuid(), config["master_guid"].asString());
  EXPECT_EQ("1.0.2.3", config["master_version"].asString());
  EXPECT_EQ("zarnclient", config["master_name"].asString());
  EXPECT_EQ("pc", config["client_type"].asString());
  // The test creates no dump folder itself; it exists because WriteBasicUploadInfo went through
  // GetDumpDir.
  struct stat info;
  EXPECT_EQ(0, stat((base + "/dump").c_str(), &info));
}

TEST_F(AppFileCollectorTest, ThirdLogEntries) {
  ASSERT_TRUE(AppFileCollector::WriteBasicUploadInfo());
  const std::string json_form = R"({"dir":"/tmp/x","delete":true})";
  AppFileCollector::WriteThirdLogDir("/var/log/a");
  AppFileCollector::WriteThirdLogDir("/var/log/a");
  AppFileCollector::WriteThirdLogDir(json_form);
  AppFileCollector::WriteThirdLogDir("");
  Json::Value third = Config()["third_log"];
  // Four calls leave two entries: the repeated folder is found in the array, and the empty string
  // returns before the file is touched.
  ASSERT_EQ(2u, third.size());
  EXPECT_EQ("/var/log/a", third[0].asString());
  // The JSON form is stored as a string and is not parsed into an object.
  EXPECT_EQ(json_form, third[1].asString());

  // A "third_log" that is not an array counts as absent.
  file_collector::UpdateUploadConfig(AppFileCollector::GetUploadConfigPath(), false,
                                     [](Json::Value* config) {
                                       (*config)["third_log"] = "oops";
                                       return true;
                                     });
  AppFileCollector::WriteThirdLogDir("/b");
  // The text "oops" gives way to a new array, so "/b" is the sole entry.
  EXPECT_EQ(1u, Config()["third_log"].size());

  // A file that does not parse is left as it is.
  const std::string broken = "{\"server_url\": ";
  temp_.WriteFile("zarnclient/tarvolesk/upload_config/edu/upload_config.json", broken);
  AppFileCollector::WriteThirdLogDir("/c");
  EXPECT_EQ(broken, temp_.ReadFile("zarnclient/tarvolesk/upload_config/edu/upload_config.json"));
}

TEST_F(AppFileCollectorTest, TwoProcessesAddingAtOnceKeepBoth) {
  ASSERT_TRUE(AppFileCollector::WriteBasicUploadInfo());
  pid_t children[2];
  // The children add /p0/0 to /p0/39 and /p1/0 to /p1/39. No two texts are equal, so the duplicate
  // check drops none, and an update lost between the processes would leave fewer than 80.
  for (int c = 0; c < 2; ++c) {
    children[c] = fork();
    ASSERT_GE(children[c], 0);
    if (children[c] == 0) {
      for (int i = 0; i < 40; ++i)
        AppFileCollector::WriteThirdLogDir("/p" + std::to_string(c) + "/" + std::to_string(i));
      // The child must not return into the test runner or run the exit handlers it inherited from
      // the parent, so it ends right here.
      _exit(0);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(80u, Config()["third_log"].size());
  EXPECT_EQ("edu", Config()["tn"].asString());
}

TEST_F(AppFileCollectorTest, TnThatIsNotAPlainNameWritesNothing) {
  for (const char* tn : {"..", "a/b", ""}) {
    settings_.tn = tn;
    settings::SetCoreSettings(settings_);
    EXPECT_FALSE(AppFileCollector::WriteBasicUploadInfo()) << tn;
    AppFileCollector::WriteThirdLogDir("/x");
    EXPECT_EQ("", AppFileCollector::GetUploadConfigPath());
  }
  // With an empty tn an unchecked path would collapse to this file, directly below upload_config.
  EXPECT_TRUE(temp_.ReadFile("zarnclient/tarvolesk/upload_config/upload_config.json").empty());
}

TEST_F(AppFileCollectorTest, UploaderGetsTheExactArgvAndIsDetached) {
  // The script writes its arguments, one to a line, into a file beside itself named after the
  // first: --type=dump gives argv---type=dump.txt. The rename from ".part" keeps the polling loop
  // from reading a half-written list.
  std::string recorder = "#!/bin/sh\nout=\"$(dirname \"$0\")/argv-$1.txt\"\n"
                         "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$out.part\"\n"
                         "mv \"$out.part\" \"$out\"\n";
  std::string program = temp_.WriteFile("program/Dravik", recorder);
  chmod(program.c_str(), 0755);
  std::string data = temp_.path() + "/zarnclient/tarvolesk";
  struct Case {
    std::string type;
    bool del_update_log;
    std::string argv;
  } cases[] = {
      {"dump", false, "--type=dump\n--path=" + data + "\n--tn=edu\n"},
      {"log", true, "--type=log\n--path=" + data + "\n--tn=edu\n--del_update_log=true\n"},
  };
  for (const Case& c : cases) {
    AppFileCollector::StartFileUpload(c.type, c.del_update_log);
    // Nothing of ours is left to reap: the uploader is not our child.
    EXPECT_EQ(-1, waitpid(-1, nullptr, WNOHANG));
    std::string file = "program/argv---type=" + c.type + ".txt";
    // A process that is not our child cannot be waited for, so its file is polled, for at most 500
    // sleeps of 10 ms, about 5 seconds.
    for (int i = 0; i < 500 && temp_.ReadFile(file).empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(c.argv, temp_.ReadFile(file)) << c.type;
  }
  // An uploader that is missing, or cannot run, is a failed start with its error.
  chmod(program.c_str(), 0644);
  // With no execute bit set at all, exec is refused even to root, so the expected error does not
  // depend on the user running the test.
  EXPECT_EQ(EACCES, file_collector::StartUploader("log", "edu", false));
  unlink(program.c_str());
  EXPECT_EQ(ENOENT, file_collector::StartUploader("log", "edu", false));
  EXPECT_EQ((std::vector<std::string>{"/p/Dravik", "--type=log", "--path=/d", "--tn=t",
                                      "--del_update_log=true"}),
            file_collector::UploaderArgv("/p", "/d", "log", "t", true));
}

}  // namespace
