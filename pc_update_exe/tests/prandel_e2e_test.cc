// The real Prandel from a temporary install tree against loopback peers: the
// update service by name (127.0.0.1) and by address (127.0.0.2, which the
// fake HttpDNS service answers for the update host), the time service, the
// log-service sink, and a client stand-in listening on the window channel.
#include <json/json.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/os/executable_metadata.h"
#include "platform/os/folders.h"
#include "platform/os/named_lock.h"
#include "platform/os/process_list.h"
#include "platform/os/window_channel.h"
#include "src/httpdns/tests/fake_http_dns_service.h"
#include "src/settings/builtin_settings.h"
#include "testing/core_services/sls_sink.h"
#include "testing/core_services/time_server.h"
#include "testing/http/http_test_server.h"
#include "testing/support/child_process_runner.h"
#include "testing/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

constexpr int64_t kTimeOffsetMs = 86400000;
constexpr char kTn[] = "edu";
constexpr char kTitle[] = "Zarn Classroom";
constexpr char kNewerUpdateJson[] = R"({"strategy":{"force":false},"config":{"version":"2.0.0.1",)"
                                    R"("content":{"cn":"新版本 \"2\"","en":"e"},"package":{}}})";
constexpr char kOlderUpdateJson[] =
    R"({"config":{"version":"1.0.0.0","content":{"cn":"c"},"package":{}}})";

Json::Value Parse(const std::string& text) {
  Json::Value value;
  Json::Reader().parse(text, value);
  return value;
}

bool WaitFor(const std::function<bool()>& condition, milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end)
      return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return true;
}

// The client window: records every notice and answers a chosen result.
class ClientStandIn : public platform::os::WindowMessageHandler {
 public:
  int OnCopyData(int64_t, const std::string& bytes) override {
    std::lock_guard<std::mutex> lock(mutex_);
    notices_.push_back(bytes);
    return answer_;
  }
  int OnActivate() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++activations_;
    return 0;
  }
  int OnClose() override { return 0; }

  void set_answer(int answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    answer_ = answer;
  }
  std::vector<std::string> notices() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return notices_;
  }
  int activations() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return activations_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> notices_;
  int answer_ = 1;
  int activations_ = 0;
};

class PrandelEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The window channel and the named locks of the test and of Prandel meet
    // in one private runtime folder.
    std::string runtime = temp_.Path("run");
    fs::create_directories(runtime);
    chmod(runtime.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

    ASSERT_EQ(testing::HttpTestServer::kOk, by_name_.Start());
    port_ = by_name_.port();
    ASSERT_EQ(testing::HttpTestServer::kOk, by_address_.Start(port_, "127.0.0.2"));
    ASSERT_EQ(0, time_server_.Start());
    time_server_.SetOffsetMs(kTimeOffsetMs);
    ASSERT_EQ(0, sink_.Start());
    ASSERT_TRUE(dns_.Start(temp_.Path("dns.pem")));
    dns_.SetConfig({"localhost"}, 1);
    dns_.SetAddresses({{"localhost", {"127.0.0.2"}}});
    by_name_.WriteCaCertificate(temp_.Path("name.pem"));
    by_address_.WriteCaCertificate(temp_.Path("address.pem"));
    time_server_.WriteCaCertificate(temp_.Path("time.pem"));
    sink_.WriteCaCertificate(temp_.Path("sink.pem"));
    std::string bundle;
    for (const char* name : {"name.pem", "address.pem", "time.pem", "sink.pem", "dns.pem"})
      bundle += temp_.ReadFile(name);
    temp_.WriteFile("ca.pem", bundle);

    // Install root (inside a folder whose name is a dotted quad), an old
    // version, the configured version and the running one.
    root_ = temp_.Path("1.2.3.4/client");
    program_ = root_ + "/1.0.0.1";
    fs::create_directories(program_);
    fs::create_directories(root_ + "/0.9.0.0");
    fs::create_directories(root_ + "/1.0.0.0");
    fs::create_directories(root_ + "/data");
    fs::create_directories(temp_.Path("9.9.9.9"));
    temp_.WriteFile("1.2.3.4/client/launcher", "launcher");
    temp_.WriteFile("1.2.3.4/client/config.ini", "[version]\nver=1.0.0.0\n");
    temp_.WriteFile("1.2.3.4/client/config.ini.bak", "[version]\nver=0.9.0.0\n");
    std::string built = platform::os::GetProgramFolder() + "/Prandel";
    fs::copy_file(built, program_ + "/Prandel");
    // The client stand-in carries version metadata, stamped with the running
    // version.
    fs::copy_file(platform::os::GetProgramFolder() + "/prandel_client_stand_in",
                  program_ + "/zarnclient");
    ASSERT_EQ(0, platform::os::StampExecutableMetadata(program_ + "/zarnclient",
                                                       {{"file_version", "1.0.0.1"}}));

    app_json_ = Json::Value(Json::objectValue);
    app_json_["tn"] = kTn;
    app_json_["window_title_name"] = kTitle;
    app_json_["language"] = "ch";
    app_json_["ca_bundle"] = temp_.Path("ca.pem");
    app_json_["sls_log_end_point"] = sink_.Endpoint();
    app_json_["sls_log_project_name"] = "zarnclient";
    app_json_["time_stamp_server_url"] = time_server_.Url();
    app_json_["time_service_trusted_host"] = "127.0.0.1";
    settings::CoreSettings dns = dns_.MakeSettings(temp_.Path("appdata"), temp_.Path("ca.pem"));
    const settings::HttpDnsSettings& hd = dns.builtins.httpdns;
    app_json_["httpdns_production_config_host"] = hd.production_config_host;
    app_json_["httpdns_development_config_host"] = hd.development_config_host;
    app_json_["httpdns_default_service_ip"] = hd.default_service_ip;
    app_json_["httpdns_account_id"] = hd.account_id;
    app_json_["httpdns_signing_secret"] = hd.signing_secret;
    app_json_["httpdns_client_ip_lookup_host"] = hd.client_ip_lookup_host;
    app_json_["httpdns_resolve_scheme"] = hd.resolve_scheme;
    app_json_["httpdns_config_fallback_ips"] = Json::Value(Json::arrayValue);
    app_json_["httpdns_config_fallback_ips"].append("127.0.0.1");
    app_json_["httpdns_startup_attempt_wait_ms"] = 5000;
    app_json_["http_connect_timeout_ms"] = 2000;
    app_json_["updater_retry_pause_ms"] = 10;
    app_json_["updater_window_answer_timeout_ms"] = 3000;
    app_json_["updater_curl_connect_timeout_ms"] = 2000;
    app_json_["updater_stall_timeout_ms"] = 3000;
    app_json_["updater_server_time_timeout_ms"] = 3000;
    WriteAppJson();

    prandel_json_ = Json::Value(Json::objectValue);
    prandel_json_["ProductTn"] = kTn;
    prandel_json_["ProductExe"] = "zarnclient";
    prandel_json_["UpdateInfoUrl"] = "https://localhost:" + std::to_string(port_) + "/check";
    prandel_json_["TaskName"] = "TaskName";
    WritePrandelJson();

    cache_ = temp_.Path("appdata/zarnclient/tarvolesk");
  }

  void TearDown() override {
    listener_.reset();
    // The task child and any second run end by themselves; wait for them so
    // that no process of this tree outlives the test.
    WaitFor([this] { return LivePrandels() == 0; }, milliseconds(60000));
    unsetenv("XDG_RUNTIME_DIR");
  }

  void WriteAppJson() {
    temp_.WriteFile("1.2.3.4/client/1.0.0.1/app.json", app_json_.toStyledString());
  }
  void WritePrandelJson() {
    temp_.WriteFile("1.2.3.4/client/1.0.0.1/Prandel.json", prandel_json_.toStyledString());
  }

  void ListenAsClient(const std::string& window_class, const std::string& title) {
    ASSERT_EQ(
        0, platform::os::WindowChannelListener::Start(window_class, title, &client_, &listener_));
  }

  void ServeCheck(const std::string& body, testing::HttpRouteOptions options = {}) {
    by_name_.Serve("POST", "/check", testing::HttpResponse::Text(200, body, "application/json"),
                   options);
    by_address_.Serve("POST", "/check", testing::HttpResponse::Text(200, body, "application/json"),
                      options);
  }

  platform::os::SpawnOptions Options(const std::vector<std::string>& arguments) {
    platform::os::SpawnOptions options;
    options.argv = {program_ + "/Prandel"};
    options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
    options.environment_additions = {{"LOCALAPPDATA", temp_.Path("appdata")},
                                     {"XDG_CONFIG_HOME", temp_.Path("config")},
                                     {"XDG_RUNTIME_DIR", temp_.Path("run")},
                                     {"XDG_DESKTOP_DIR", temp_.Path("desktop")}};
    return options;
  }

  int RunPrandel(const std::vector<std::string>& arguments) {
    int exit_code = -1000;
    EXPECT_EQ(0, testing::RunChildProcess(Options(arguments), 60000, &exit_code));
    return exit_code;
  }

  int LivePrandels() {
    std::vector<platform::os::ProcessInfo> processes;
    platform::os::ListUserProcesses(&processes);
    return static_cast<int>(
        std::count_if(processes.begin(), processes.end(),
                      [this](const auto& p) { return p.executable == program_ + "/Prandel"; }));
  }

  // Decrypted records in numbering order.
  std::vector<Json::Value> Records() {
    std::vector<Json::Value> records;
    for (const auto& record : sink_.Records())
      records.push_back(Parse(record.content));
    std::sort(records.begin(), records.end(), [](const Json::Value& a, const Json::Value& b) {
      return a["lid"].asInt64() < b["lid"].asInt64();
    });
    return records;
  }

  static std::string Event(const Json::Value& record) {
    return record["lc"]["event_name"].asString();
  }
  static std::string Code(const Json::Value& record) {
    return record["lc"]["event_content"]["code"].asString();
  }
  static std::string Status(const Json::Value& record) {
    return record["lc"]["g_status"].asString();
  }

  std::string Log(const std::string& name) {
    return temp_.ReadFile("appdata/zarnclient/tarvolesk/update_log/edu/" + name);
  }
  std::string HistoryPath() { return cache_ + "/history_dir/edu/history.json"; }

  static std::string Notice(bool need_update,
                            const std::string& target,
                            bool manual,
                            const std::string& content,
                            const std::string& tid) {
    auto flag = [](bool value) { return std::string(value ? "true" : "false"); };
    return "{\n"
           "    \"need_update\": \"" +
           flag(need_update) +
           "\",\n"
           "    \"is_force_update\": \"false\",\n"
           "    \"package_exist\": \"false\",\n"
           "    \"custom_update\": \"false\",\n"
           "    \"targetVersion\": \"" +
           target +
           "\",\n"
           "    \"isManual\": \"" +
           flag(manual) +
           "\",\n"
           "    \"content\": \"" +
           content +
           "\",\n"
           "    \"tid\": \"" +
           tid +
           "\"\n"
           "}\n";
  }

  testing::TempFolder temp_;
  testing::HttpTestServer by_name_{testing::HttpTestServer::Scheme::kHttps};
  testing::HttpTestServer by_address_{testing::HttpTestServer::Scheme::kHttps};
  testing::TimeServer time_server_;
  testing::SlsSink sink_{settings::BuiltinSettings().updater_sls_access_key_id,
                         settings::BuiltinSettings().updater_sls_access_key_secret,
                         settings::BuiltinSettings().record_aes_key,
                         settings::BuiltinSettings().record_aes_iv};
  httpdns_test::FakeHttpDnsService dns_;
  ClientStandIn client_;
  std::unique_ptr<platform::os::WindowChannelListener> listener_;
  uint16_t port_ = 0;
  std::string root_;
  std::string program_;
  std::string cache_;
  Json::Value app_json_;
  Json::Value prandel_json_;
};

TEST_F(PrandelEndToEndTest, AutomaticCheckWithNewerVersionNotifiesTheClient) {
  ServeCheck(kNewerUpdateJson);
  ListenAsClient("marovel", kTitle);
  int64_t before_ms =
      std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  EXPECT_EQ(2, RunPrandel({"--mode=auto"}));

  std::vector<Json::Value> records = Records();
  ASSERT_FALSE(records.empty());
  std::string tid = records[0]["tid"].asString();
  EXPECT_EQ(36u, tid.size());
  for (size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(static_cast<int64_t>(i + 1), records[i]["lid"].asInt64());
    EXPECT_EQ("1", records[i]["bl"].asString());
    EXPECT_EQ("4", records[i]["bt"].asString());
    EXPECT_EQ(tid, records[i]["tid"].asString());
    EXPECT_EQ("1.0.0.1", records[i]["lc"]["cur_ver"].asString());
    // The report clock runs at the time service's offset.
    int64_t stime = std::stoll(records[i]["stime"].asString());
    EXPECT_GT(stime, before_ms + kTimeOffsetMs - 1000);
    EXPECT_LT(stime, before_ms + kTimeOffsetMs + 120000);
  }
  EXPECT_EQ("exit_app", Event(records.back()));
  EXPECT_EQ("wip", Status(records.back()));

  std::vector<std::string> notices = client_.notices();
  ASSERT_EQ(1u, notices.size());
  std::string expected = Notice(true, "2.0.0.1", false, "新版本 \\\"2\\\"", tid);
  EXPECT_EQ(expected, notices[0]);
  EXPECT_EQ(expected.size(), notices[0].size());

  Json::Value history =
      Parse(temp_.ReadFile("appdata/zarnclient/tarvolesk/history_dir/edu/history.json"));
  EXPECT_TRUE(history["Notified"].asBool());
  EXPECT_TRUE(history["Cancelled"].asBool());
  EXPECT_FALSE(history["LastNotifyTime"].asString().empty());
  EXPECT_EQ(kNewerUpdateJson, temp_.ReadFile("appdata/zarnclient/tarvolesk/tmp/edu/update.json"));

  // The first attempt went to the address the resolver gave, naming the host.
  std::vector<testing::HttpRequest> by_address = by_address_.RequestsTo("/check");
  ASSERT_EQ(1u, by_address.size());
  EXPECT_EQ("localhost", by_address[0].Header("Host"));
  EXPECT_NE(std::string::npos, by_address[0].body.find("traceid=" + tid)) << by_address[0].body;
  EXPECT_EQ(0u, by_name_.RequestCount("/check"));

  // The task child got exactly its arguments and sent nothing.
  ASSERT_TRUE(WaitFor([this] { return LivePrandels() == 0; }, milliseconds(60000)));
  EXPECT_NE(std::string::npos,
            Log("Prandel_task.log")
                .find("command line: --action=installtask --tid=" + tid + " --report=false"))
      << Log("Prandel_task.log");
  for (const Json::Value& record : Records())
    EXPECT_NE("installtask", record["lc"]["event_content"]["extra"]["action"].asString());
}

TEST_F(PrandelEndToEndTest, AutomaticCheckWithoutNewerVersionTidiesOldVersions) {
  ServeCheck(kOlderUpdateJson);
  ListenAsClient("marovel", kTitle);
  EXPECT_EQ(3, RunPrandel({}));
  EXPECT_TRUE(client_.notices().empty());
  EXPECT_FALSE(fs::exists(root_ + "/0.9.0.0"));
  for (const std::string& kept :
       {root_ + "/1.0.0.0", program_, root_ + "/data", root_ + "/config.ini.bak",
        temp_.Path("9.9.9.9"), temp_.Path("1.2.3.4")})
    EXPECT_TRUE(fs::exists(kept)) << kept;
  std::vector<Json::Value> records = Records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ("exit_app", Event(records.back()));
  EXPECT_EQ("no_new_v", Code(records.back()));
  EXPECT_FALSE(fs::exists(HistoryPath()));
}

TEST_F(PrandelEndToEndTest, ManualCheckThatFailsOnceTellsTheClientAtOnce) {
  testing::HttpRouteOptions once;
  once.status_sequence = {500};
  ServeCheck(kNewerUpdateJson, once);
  ListenAsClient("marovel", kTitle);
  EXPECT_EQ(1, RunPrandel({"--mode=manual"}));
  EXPECT_EQ(1u, by_name_.RequestCount("/check") + by_address_.RequestCount("/check"));
  std::vector<Json::Value> records = Records();
  ASSERT_FALSE(records.empty());
  std::vector<std::string> notices = client_.notices();
  ASSERT_EQ(1u, notices.size());
  EXPECT_EQ(Notice(false, "", true, "", records[0]["tid"].asString()), notices[0]);
  // The diagnosis tools were started, their output in the log folder.
  bool ping = false;
  bool traceroute = false;
  for (const auto& entry : fs::directory_iterator(cache_ + "/update_log/edu")) {
    std::string name = entry.path().filename().string();
    ping = ping || name.rfind("ping_", 0) == 0;
    traceroute = traceroute || name.rfind("tr_", 0) == 0;
  }
  EXPECT_TRUE(ping);
  EXPECT_TRUE(traceroute);
}

TEST_F(PrandelEndToEndTest, EveryAttemptFailingAlternatesAddressAndName) {
  by_name_.Serve("POST", "/check", testing::HttpResponse::Text(500, "down"));
  by_address_.Serve("POST", "/check", testing::HttpResponse::Text(500, "down"));
  ListenAsClient("marovel", kTitle);
  EXPECT_EQ(1, RunPrandel({}));
  EXPECT_EQ(2u, by_address_.RequestCount("/check"));
  EXPECT_EQ(1u, by_name_.RequestCount("/check"));
  // Address, name, address: the log order tells them apart.
  std::string log = Log("Prandel.log");
  size_t first = log.find("curl download by ip");
  size_t second = log.find("curl download by domain", first);
  size_t third = log.find("curl download by ip", second);
  EXPECT_NE(std::string::npos, third) << log;
  EXPECT_TRUE(client_.notices().empty());
  std::vector<Json::Value> records = Records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ("exit_app", Event(records.back()));
  EXPECT_EQ("fail", Status(records.back()));
  EXPECT_EQ("net_error", Code(records.back()));
}

TEST_F(PrandelEndToEndTest, NoWindowOrARefusingWindow) {
  ServeCheck(kNewerUpdateJson);
  EXPECT_EQ(2, RunPrandel({}));
  EXPECT_FALSE(fs::exists(HistoryPath()));

  ListenAsClient("marovel", kTitle);
  client_.set_answer(-1);
  size_t earlier = sink_.Records().size();
  EXPECT_EQ(2, RunPrandel({}));
  EXPECT_EQ(1u, client_.notices().size());
  EXPECT_FALSE(fs::exists(HistoryPath()));
  std::vector<Json::Value> records = Records();
  bool refused = false;
  for (size_t i = earlier; i < records.size(); ++i)
    refused = refused || Code(records[i]) == "sys_call_f";
  EXPECT_TRUE(refused);
}

TEST_F(PrandelEndToEndTest, SecondStartActivatesTheFirstAndAKilledHolderFreesTheLock) {
  ServeCheck(kOlderUpdateJson);
  ListenAsClient("Prandel", std::string("Prandel") + kTn);
  std::unique_ptr<platform::os::NamedLock> held;
  ASSERT_EQ(0, platform::os::NamedLock::Create(std::string("Prandel") + kTn, &held));
  ASSERT_EQ(0, held->TryLock());
  EXPECT_EQ(255, RunPrandel({}));
  EXPECT_EQ(1, client_.activations());
  // A task action is not held back by a running check.
  EXPECT_EQ(255, RunPrandel({"--action=installtask", "--report=false"}));
  EXPECT_NE(std::string::npos, Log("Prandel_task.log").find("--action=installtask"));
  std::string lock_path = held->path();
  held.reset();

  // A holder process killed outright leaves the name free.
  testing::ScopedChildProcess holder;
  platform::os::SpawnOptions options;
  // -o: only flock itself holds the lock, not the command it runs.
  options.argv = {"/usr/bin/flock", "-o", lock_path, "/bin/sleep", "10"};
  ASSERT_EQ(0, holder.Start(options));
  std::unique_ptr<platform::os::NamedLock> probe;
  ASSERT_EQ(0, platform::os::NamedLock::Create(std::string("Prandel") + kTn, &probe));
  ASSERT_TRUE(WaitFor(
      [&] {
        int result = probe->TryLock();
        if (result == 0)
          probe->Unlock();
        return result == EWOULDBLOCK;
      },
      milliseconds(5000)));
  EXPECT_EQ(255, RunPrandel({}));
  holder.Kill();
  EXPECT_EQ(3, RunPrandel({}));
}

TEST_F(PrandelEndToEndTest, ReportsOffUnknownActionAndBrokenConfiguration) {
  ServeCheck(kOlderUpdateJson);
  EXPECT_EQ(3, RunPrandel({"--report=false"}));
  EXPECT_EQ(0u, sink_.RequestCount());

  EXPECT_EQ(255, RunPrandel({"--action=dance"}));
  std::vector<Json::Value> records = Records();
  ASSERT_EQ(1u, records.size());
  EXPECT_EQ("illeg_para", Code(records[0]));

  struct Case {
    const char* name;
    const char* file;
    const char* text;  // null removes the file
    const char* code;
  } const kCases[] = {
      // (A missing or broken app.json leaves the built-in services, which a
      // test must not reach; the unit tests cover those statuses.)
      {"app.json tn not a name", "app.json", nullptr, "illeg_json"},
      {"Prandel.json missing", "Prandel.json", nullptr, "no_file_dir"},
      {"Prandel.json broken", "Prandel.json", "[1]", "illeg_json"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    WriteAppJson();
    WritePrandelJson();
    if (std::string(c.file) == "app.json") {
      Json::Value bad_tn = app_json_;
      bad_tn["tn"] = "../x";
      temp_.WriteFile("1.2.3.4/client/1.0.0.1/app.json", bad_tn.toStyledString());
    } else if (c.text) {
      temp_.WriteFile("1.2.3.4/client/1.0.0.1/" + std::string(c.file), c.text);
    } else {
      fs::remove(program_ + "/" + c.file);
    }
    size_t earlier = sink_.Records().size();
    EXPECT_EQ(255, RunPrandel({}));
    records = Records();
    ASSERT_GT(records.size(), earlier);
    EXPECT_EQ(c.code, Code(records.back()));
    EXPECT_EQ("fail", Status(records.back()));
  }
}

}  // namespace
