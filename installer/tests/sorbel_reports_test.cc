#include <json/value.h>

#include <dirent.h>

#include <fstream>
#include <sstream>

#include "gmock/gmock.h"
#include "installer/tests/installer_plugin_fixture.h"
#include "testing/support/child_process_runner.h"
#include "platform/base/json.h"
#include "src/device_id/machine_guid.h"

namespace installer_test {
namespace {

using Record = std::map<std::string, std::string>;

Json::Value Lc(const Record& record) {
  Json::Value lc;
  const auto found = record.find("lc");
  if (found != record.end())
    platform::base::ParseJsonObject(found->second, &lc);
  return lc;
}

using SorbelReports = InstallerPluginTest;

TEST_F(SorbelReports, ARecordWithoutPingbackIsWorkInProgress) {
  CallSorbel("doUpload");
  const auto records = WaitForRecords(1);
  ASSERT_EQ(records.size(), 1u);
  const Record& record = records[0];
  EXPECT_EQ(record.at("__logstore"), "vorla_log");
  const std::pair<const char*, const char*> kFixed[] = {
      {"bl", "1"}, {"bt", "4"}, {"ft", "2"}, {"st", "2"}, {"uid", "-"},
      {"pid", "-"}, {"log_ver", "1"}, {"tid", ""}, {"lid", ""}};
  for (const auto& [key, value] : kFixed)
    EXPECT_EQ(record.at(key), value) << key;
  EXPECT_EQ(record.at("guid"), ::base::guid::GetDeviceGuid());
  EXPECT_FALSE(record.at("stime").empty());
  // lc travels as compact JSON with its line feed; nothing is encrypted.
  EXPECT_EQ(record.count("content"), 0u);
  ASSERT_FALSE(record.at("lc").empty());
  EXPECT_EQ(record.at("lc").back(), '\n');
  const Json::Value lc = Lc(record);
  EXPECT_EQ(lc["g_status"].asString(), "wip");
  for (const char* key : {"client_version", "install_dir", "event_name"})
    EXPECT_EQ(lc[key].asString(), "") << key;
  EXPECT_TRUE(lc.isMember("memory_usage"));
  EXPECT_TRUE(lc.isMember("username"));
  EXPECT_EQ(lc["event_content"]["code"].asString(), "");
  EXPECT_FALSE(lc["event_content"].isMember("log_file_url"));
}

TEST_F(SorbelReports, PingbackFieldsAndItsStops) {
  CallSorbel("init");
  CallSorbel("pingback", {"0x1", "installed", "lid-7", "2.4.0", "/opt/zarn", "E0", "extra"});
  CallSorbel("doUpload");
  // An empty event name stops the pops: the later items stay for the script, and the fields
  // keep the values of the call before.
  CallSorbel("pingback", {"2", "", "lid-8", "9.9.9"});
  EXPECT_EQ(engine_->Depth(), 2u);
  std::string item;
  ASSERT_TRUE(engine_->Pop(&item));
  EXPECT_EQ(item, "lid-8");
  ASSERT_TRUE(engine_->Pop(&item));
  CallSorbel("doUpload");
  // An empty stack: status 0, the texts as they were.
  CallSorbel("pingback");
  CallSorbel("doUpload");

  const auto records = WaitForRecords(3);
  ASSERT_EQ(records.size(), 3u);
  const Json::Value first = Lc(records[0]);
  EXPECT_EQ(first["g_status"].asString(), "success");
  EXPECT_EQ(first["event_name"].asString(), "installed");
  EXPECT_EQ(first["client_version"].asString(), "2.4.0");
  EXPECT_EQ(first["install_dir"].asString(), "/opt/zarn");
  EXPECT_EQ(first["event_content"]["code"].asString(), "E0");
  EXPECT_EQ(records[0].at("lid"), "lid-7");
  EXPECT_EQ(records[0].at("tid").size(), 36u);
  const Json::Value second = Lc(records[1]);
  EXPECT_EQ(second["g_status"].asString(), "wip");
  EXPECT_EQ(second["event_name"].asString(), "");
  EXPECT_EQ(second["client_version"].asString(), "2.4.0");
  const Json::Value third = Lc(records[2]);
  EXPECT_EQ(third["g_status"].asString(), "fail");
  EXPECT_EQ(third["client_version"].asString(), "2.4.0");
}

TEST_F(SorbelReports, TwoInitsGiveTwoIdsAndTheRecordCarriesTheSecond) {
  CallSorbel("init");
  CallSorbel("doUpload");
  CallSorbel("init");
  CallSorbel("doUpload");
  const auto records = WaitForRecords(2);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_NE(records[0].at("tid"), records[1].at("tid"));
  EXPECT_EQ(records[1].at("tid").size(), 36u);
}

TEST_F(SorbelReports, TheEndOfTheInstallerSendsTheRecord) {
  // A folder that does not exist: the install upload log stays where it is for this check.
  CallSorbel("uploadlog", {tmp() + "absent/"});
  CallSorbel("Log", {"a line"});
  engine_->End();
  const auto records = WaitForRecords(1);
  ASSERT_EQ(records.size(), 1u);
  // The upload run wrote the process-name line after the script's lines.
  const std::string log = ReadTmpFile("qebzx_install_upload.log");
  EXPECT_NE(log.find("a line\r\n"), std::string::npos);
  EXPECT_NE(log.find("installer_plugins_test"), std::string::npos);
}

TEST_F(SorbelReports, TheConsoleDiagnosticPrintsAndSendsTwoRecords) {
  const std::string output = tmp() + "test-output.txt";
  platform::os::SpawnOptions options;
  // Standard input closed: the final wait for a character ends at once.
  options.argv = {"/bin/sh", "-c", "exec \"$0\" \"$1\" test < /dev/null > \"$2\"", ENGINE_RUNNER,
                  sorbel(), output};
  int exit_code = -1;
  ASSERT_EQ(zarn_testing::RunChildProcess(options, 60000, &exit_code), 0);
  EXPECT_EQ(exit_code, 0);
  std::ifstream in(output);
  std::stringstream text;
  text << in.rdbuf();
  const std::string printed = text.str();
  EXPECT_EQ(printed.rfind("test Sorbel\n\n", 0), 0u) << printed;
  for (const char* label : {"\ndesptop: ", "\nprograms: ", "\nappdata: ", "\nUser Name: ",
                            "\ntimstamp: ", "\nsuccessfully!\n"})
    EXPECT_THAT(printed, ::testing::HasSubstr(label));
  const auto records = WaitForRecords(2);
  ASSERT_EQ(records.size(), 2u);
  for (const auto& record : records) {
    const Json::Value lc = Lc(record);
    EXPECT_EQ(lc["g_status"].asString(), "success");
    EXPECT_EQ(lc["client_version"].asString(), "2.3.0");
  }
}

// Every upload run joins the log service's threads, so after a run and after the installer's
// end no thread of the module is left in the process.
TEST_F(SorbelReports, NoThreadOutlivesARun) {
  const size_t before = ThreadCount();
  CallSorbel("init");
  CallSorbel("doUpload");
  ASSERT_EQ(WaitForRecords(1).size(), 1u);
  EXPECT_EQ(ThreadCountSettlesAt(before), before);
  engine_->End();
  ASSERT_EQ(WaitForRecords(2).size(), 2u);
  EXPECT_EQ(ThreadCountSettlesAt(before), before);
  EXPECT_FALSE(engine_->IsLoaded(sorbel()));
  // Unloaded for real: the module is no longer mapped.
  EXPECT_FALSE(IsMapped(sorbel()));
}

TEST_F(SorbelReports, WindowAndInstallThreadsCallInTurn) {
  engine_->set_keep_modules_loaded(true);
  for (int i = 0; i < 20; ++i) {
    engine_->Push("line " + std::to_string(i));
    ASSERT_EQ(engine_->Call(sorbel(), "Log", i % 2 ? zarn_testing::InstallerEngine::Thread::kWindow
                                                   : zarn_testing::InstallerEngine::Thread::kInstall),
              0);
  }
  CallSorbel("init");
  CallSorbel("pingback", {"1", "done", "", "1.0", "/opt", "0"});
  engine_->End();
  ASSERT_EQ(WaitForRecords(1).size(), 1u);
}

}  // namespace
}  // namespace installer_test
