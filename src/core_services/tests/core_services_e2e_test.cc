// The core services end to end: the client stand-in runs as real processes
// against a temp LOCALAPPDATA, a loopback time server 123 ms ahead and the
// loopback log-service sink, all named in its app.json.
#include <json/json.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "platform/os/folders.h"
#include "src/settings/builtin_settings.h"
#include "testing/core_services/sls_sink.h"
#include "testing/core_services/time_server.h"
#include "testing/support/child_process_runner.h"
#include "testing/support/fake_clock.h"
#include "testing/support/temp_folder.h"
#include "platform/base/json.h"

namespace {

using std::chrono::milliseconds;

// Both the client's frozen clock and the time server's clock start from this value, so the
// corrected time is exactly 1700000000123.
constexpr int64_t kFrozenNowMs = 1700000000000;

Json::Value Parse(const std::string& text) {
  Json::Value value;
  platform::base::ParseJson(text, &value);
  return value;
}

// Builds a private program folder and data folder for each test, with both servers running in the
// test process. RunBrowser starts the client against them, and Records then reads what reached the
// sink.
class CoreServicesEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The servers come first because app.json needs their addresses. A failed ASSERT here ends
    // SetUp, and the test body is then not run.
    ASSERT_EQ(0, time_server_.Start());
    ASSERT_EQ(0, sink_.Start());
    time_server_.SetOffsetMs(123);
    time_server_.WriteCaCertificate(temp_.Path("time.pem"));
    sink_.WriteCaCertificate(temp_.Path("sink.pem"));
    // The client talks to two servers with separate certificates but takes a single ca_bundle, so
    // both are joined in one file.
    temp_.WriteFile("ca.pem", temp_.ReadFile("time.pem") + temp_.ReadFile("sink.pem"));

    Json::Value app(Json::objectValue);
    app["tn"] = "edu";
    app["server_url"] = "https://127.0.0.1:9/";
    app["sls_log_end_point"] = sink_.Endpoint();
    app["sls_log_project_name"] = "zarnclient";
    app["sls_report_bl"] = "bl";
    app["sls_report_client_id"] = "client";
    app["time_stamp_server_url"] = time_server_.Url();
    app["time_service_trusted_host"] = "127.0.0.1";
    app["ca_bundle"] = temp_.Path("ca.pem");
    app["http_connect_timeout_ms"] = 2000;
    // A short period lets the first monitor record, with its 24 samples per series, arrive within
    // the 20 seconds the client waits for it.
    app["process_monitor_period_ms"] = 20;
    temp_.WriteFile("program/app.json", app.toStyledString());

    // The client and the uploader stand-in live in one program folder.
    std::string built = platform::os::GetProgramFolder() + "/core_services_client";
    // The client looks for app.json in its own program folder, so it must run as a copy beside the
    // one written above.
    client_ = temp_.Path("program/core_services_client");
    std::filesystem::copy_file(built, client_);
    chmod(client_.c_str(), 0755);
    // Stands in for the uploader and writes each argument on its own line to a file named after
    // the first one, such as argv---type=dump.txt. The text goes to a .part file that is then
    // renamed, so the polling test cannot read a half-written list.
    std::string recorder = "#!/bin/sh\nout=\"$(dirname \"$0\")/argv-$1.txt\"\n"
                           "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$out.part\"\n"
                           "mv \"$out.part\" \"$out\"\n";
    std::string dravik = temp_.WriteFile("program/Dravik", recorder);
    chmod(dravik.c_str(), 0755);
    std::filesystem::create_directories(temp_.Path("appdata"));
  }

  // Runs the client as the browser; its exit code.
  int RunBrowser(const std::vector<std::string>& extra) {
    platform::os::SpawnOptions options;
    options.argv = {client_, "--fixed-clock-ms=" + std::to_string(kFrozenNowMs)};
    options.argv.insert(options.argv.end(), extra.begin(), extra.end());
    options.environment_additions = {{"LOCALAPPDATA", temp_.Path("appdata")}};
    // Starts at -1 so that a failed launch is not taken for success. The client itself returns 2
    // when the upload info cannot be written and 3 when its child fails.
    int exit_code = -1;
    EXPECT_EQ(0, zarn_testing::RunChildProcess(options, 60000, &exit_code));
    return exit_code;
  }

  // The decrypted records, with their logstore under "__logstore".
  std::vector<Json::Value> Records() {
    std::vector<Json::Value> records;
    for (const auto& record : sink_.Records()) {
      Json::Value value = Parse(record.content);
      value["__logstore"] = record.logstore;
      records.push_back(value);
    }
    return records;
  }

  // JsonCpp rejects a member lookup on a value that is neither an object nor null, so the type is
  // checked first; other records get an empty name.
  static std::string EventName(const Json::Value& record) {
    return record["lc"].isObject() ? record["lc"]["event_name"].asString() : std::string();
  }

  // Declared before the time server, which keeps a pointer to it: members are built in this order
  // and destroyed in reverse.
  zarn_testing::FakeClock clock_{kFrozenNowMs};
  zarn_testing::TimeServer time_server_{&clock_};
  zarn_testing::SlsSink sink_{settings::BuiltinSettings().sls_access_key_id,
                         settings::BuiltinSettings().sls_access_key_secret,
                         settings::BuiltinSettings().record_aes_key,
                         settings::BuiltinSettings().record_aes_iv};
  zarn_testing::TempFolder temp_;
  std::string client_;
};

// Both runs share one test because the second must find the data folder that the first one left
// behind.
TEST_F(CoreServicesEndToEndTest, BrowserStartUpAndExtensionChild) {
  ASSERT_EQ(0, RunBrowser({"--start-child", "--start-uploads"}));
  std::vector<Json::Value> first_run = Records();

  // The browser's own records: install once, start, the online common log
  // and one monitor record, all with its trace id and the device id.
  std::string browser_pid;
  std::string trace_id;
  std::string device_id;
  std::vector<int64_t> lids;
  int installs = 0;
  int monitors = 0;
  int online = 0;
  for (const Json::Value& record : first_run) {
    if (record["__logstore"].asString() == "online_common_log") {
      ++online;
      // Online records carry a fixed lid of 0, so they are skipped before the numbering check
      // below.
      EXPECT_EQ("0", record["lid"].asString());
      continue;
    }
    const Json::Value& content = record["lc"]["event_content"];
    std::string name = EventName(record);
    EXPECT_EQ(std::to_string(kFrozenNowMs + 123), record["stime"].asString()) << name;
    // Skipping it keeps the child's lid out of the browser's sequence.
    if (name == "start" && content["process_type"].asString() == "vorla-extension")
      continue;  // the child's, below
    lids.push_back(record["lid"].asInt64());
    // The first browser record sets the reference ids, and the later ones must match it.
    if (trace_id.empty()) {
      trace_id = record["tid"].asString();
      device_id = record["guid"].asString();
    }
    EXPECT_EQ(trace_id, record["tid"].asString()) << name;
    EXPECT_EQ(device_id, record["guid"].asString()) << name;
    installs += name == "install";
    if (name == "process_monitor") {
      ++monitors;
      // Kept because the name of the log file read below begins with this process id.
      browser_pid = content["process_id"].asString();
      EXPECT_EQ("browser", content["process_type"].asString());
      for (const char* key : {"process_cpu_use", "system_cpu_use", "process_memory_use",
                              "system_memory_use", "ctime", "process_gdi_count"}) {
        EXPECT_EQ(24u, content[key].size()) << key;
      }
      // Sample times are in whole seconds, so the 123 ms vanish in the division: 1700000000.
      EXPECT_EQ((kFrozenNowMs + 123) / 1000, content["ctime"][0].asInt64());
    }
  }
  EXPECT_EQ(1, installs);
  EXPECT_EQ(1, monitors);
  EXPECT_EQ(1, online);
  EXPECT_EQ(36u, trace_id.size());
  EXPECT_EQ(32u, device_id.size());
  // Sorting removes any dependence on arrival order. The ids must then be exactly 1 to n, so a gap
  // or a duplicate fails: 1, 2, 2 breaks at the third place.
  std::sort(lids.begin(), lids.end());
  for (size_t i = 0; i < lids.size(); ++i)
    EXPECT_EQ(static_cast<int64_t>(i + 1), lids[i]);

  // The child reported with the parent's trace id and wrote into its file.
  int child_starts = 0;
  // A second pass is needed because the child's record may come before the browser record that
  // sets trace_id.
  for (const Json::Value& record : first_run) {
    if (EventName(record) == "start" &&
        record["lc"]["event_content"]["process_type"].asString() == "vorla-extension") {
      ++child_starts;
      EXPECT_EQ(trace_id, record["tid"].asString());
      EXPECT_EQ(device_id, record["guid"].asString());
    }
  }
  EXPECT_EQ(1, child_starts);
  // The child was given the browser's log path, so lines tagged with both process types must
  // appear in this one file.
  std::string log = temp_.ReadFile("appdata/zarnclient/tarvolesk/logs/edu/" + browser_pid +
                                   "_zarn_client.log");
  EXPECT_NE(std::string::npos, log.find("[(" + browser_pid + " browser) "));
  EXPECT_NE(std::string::npos, log.find("[BrowserMain] started"));
  EXPECT_NE(std::string::npos, log.find(" vorla-extension) "));
  EXPECT_NE(std::string::npos, log.find("[ExtensionChild] trace id " + trace_id));

  // Dravik's keys, and its exact argv for both forms.
  Json::Value config =
      Parse(temp_.ReadFile("appdata/zarnclient/tarvolesk/upload_config/edu/upload_config.json"));
  for (const char* key : {"server_url", "master_version", "master_guid", "master_name", "dump",
                          "logs", "tn", "client_type", "sls_report_bl"}) {
    EXPECT_TRUE(config[key].isString() && !config[key].asString().empty()) << key;
  }
  EXPECT_EQ(device_id, config["master_guid"].asString());
  std::string data = temp_.Path("appdata") + "/zarnclient/tarvolesk";
  struct Case {
    std::string type;
    std::string argv;
  } cases[] = {
      {"dump", "--type=dump\n--path=" + data + "\n--tn=edu\n"},
      {"log", "--type=log\n--path=" + data + "\n--tn=edu\n--del_update_log=true\n"},
  };
  for (const Case& c : cases) {
    std::string file = "program/argv---type=" + c.type + ".txt";
    // The client does not wait for the uploader, so its file may appear after the client has
    // ended; the loop allows 500 waits of 10 ms, about 5 seconds.
    for (int i = 0; i < 500 && temp_.ReadFile(file).empty(); ++i)
      std::this_thread::sleep_for(milliseconds(10));
    EXPECT_EQ(c.argv, temp_.ReadFile(file)) << c.type;
  }

  // A second start of the same tn is no first run.
  ASSERT_EQ(0, RunBrowser({}));
  std::vector<Json::Value> all = Records();
  int second_installs = 0;
  int second_starts = 0;
  // The sink still holds the first run's records, so counting starts after them. This run has no
  // child, so the one start is the browser's.
  for (size_t i = first_run.size(); i < all.size(); ++i) {
    second_installs += EventName(all[i]) == "install";
    second_starts += EventName(all[i]) == "start";
  }
  EXPECT_EQ(0, second_installs);
  EXPECT_EQ(1, second_starts);
  // Covers both runs, since the same sink served them.
  EXPECT_EQ(0u, sink_.RejectedCount());
}

}  // namespace
