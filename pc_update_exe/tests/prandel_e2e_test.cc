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
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "pc_update_exe/tests/prandel_install_fixture.h"
#include "platform/os/named_lock.h"
#include "testing/support/child_process_runner.h"

namespace {

namespace fs = std::filesystem;
using prandel_test::Parse;
using prandel_test::WaitFor;
using std::chrono::milliseconds;
using PrandelEndToEndTest = prandel_test::PrandelInstallFixture;
constexpr int64_t kTimeOffsetMs = PrandelEndToEndTest::kTimeOffsetMs;
constexpr const char* kTn = PrandelEndToEndTest::kTn;
constexpr const char* kTitle = PrandelEndToEndTest::kTitle;
constexpr char kNewerUpdateJson[] = R"({"strategy":{"force":false},"config":{"version":"2.0.0.1",)"
                                    R"("content":{"cn":"新版本 \"2\"","en":"e"},"package":{}}})";
constexpr char kOlderUpdateJson[] =
    R"({"config":{"version":"1.0.0.0","content":{"cn":"c"},"package":{}}})";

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
  std::vector<zarn_testing::HttpRequest> by_address = by_address_.RequestsTo("/check");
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
  zarn_testing::HttpRouteOptions once;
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
  by_name_.Serve("POST", "/check", zarn_testing::HttpResponse::Text(500, "down"));
  by_address_.Serve("POST", "/check", zarn_testing::HttpResponse::Text(500, "down"));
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

// Update information over plain http is refused with a record and never
// asked for: whoever answers it could name any package with its MD5.
TEST_F(PrandelEndToEndTest, PlainHttpUpdateInformationIsRefused) {
  zarn_testing::HttpTestServer plain;
  ASSERT_EQ(zarn_testing::HttpTestServer::kOk, plain.Start());
  plain.Serve("POST", "/check",
              zarn_testing::HttpResponse::Text(200, kNewerUpdateJson, "application/json"));
  prandel_json_["UpdateInfoUrl"] = plain.Url("/check");
  WritePrandelJson();
  ListenAsClient("marovel", kTitle);
  EXPECT_EQ(1, RunPrandel({"--mode=manual"}));
  EXPECT_EQ(0u, plain.Requests().size());
  bool refused = false;
  for (const Json::Value& record : Records()) {
    refused = refused ||
              (record["lc"]["event_content"]["desc"].asString() ==
                   "refused update url without https: " + plain.Url("/check") &&
               Code(record) == "illeg_para");
  }
  EXPECT_TRUE(refused);
  EXPECT_NE(std::string::npos, Log("Prandel.log").find("refused update url without https"));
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
  EXPECT_EQ(0, RunPrandel({"--action=installtask", "--report=false"}));
  EXPECT_NE(std::string::npos, Log("Prandel_task.log").find("--action=installtask"));
  std::string lock_path = held->path();
  held.reset();

  // A holder process killed outright leaves the name free.
  zarn_testing::ScopedChildProcess holder;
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

// The swap's record of the client's second name, as the swap writes it before
// making that name: the name, then the device and inode of the file it is to
// name (|named_file|, by default the name's own file).
void RecordSwappedClient(const std::string& record,
                         const std::string& old_path,
                         const std::string& named_file = std::string()) {
  struct stat info;
  ASSERT_EQ(0, lstat((named_file.empty() ? old_path : named_file).c_str(), &info));
  fs::create_directories(fs::path(record).parent_path());
  std::ofstream out(record, std::ios::binary | std::ios::trunc);
  out << old_path << '\0' << info.st_dev << '\0' << info.st_ino << '\0';
  ASSERT_TRUE(out.good());
}

TEST_F(PrandelEndToEndTest, AnInterruptedSwapIsUndoneAtTheNextStart) {
  const std::string client = program_ + "/zarnclient";
  const std::string record = temp_.Path("appdata/zarnclient/tarvolesk/tmp/edu/swapped_client");
  auto swap_in_updater = [&](const std::string& real_client_script) {
    fs::remove(client + ".old");
    fs::remove(client);
    ASSERT_TRUE(prandel_test::WriteRecordingStandIn(client + ".old", real_client_script));
    RecordSwappedClient(record, client + ".old");
    fs::copy_file(program_ + "/Prandel", client);
  };

  // The updater itself repairs it before anything else, whatever it was asked.
  swap_in_updater(temp_.Path("runs_a"));
  EXPECT_EQ(255, RunPrandel({"--action=dance"}));
  EXPECT_FALSE(fs::exists(client + ".old"));
  EXPECT_FALSE(fs::exists(record));
  EXPECT_EQ(temp_.ReadFile("1.2.3.4/client/1.0.0.1/zarnclient").rfind("#!/bin/sh", 0), 0u);

  // The copy started as the client repairs it and starts the client the user
  // meant, with the same arguments.
  swap_in_updater(temp_.Path("runs_b"));
  platform::os::SpawnOptions options = Options({"a b", "--tid=\"q\"", ""});
  options.argv[0] = client;
  int exit_code = -1000;
  ASSERT_EQ(0, zarn_testing::RunChildProcess(options, 60000, &exit_code));
  EXPECT_EQ(0, exit_code);
  std::vector<prandel_test::RecordedRun> runs =
      prandel_test::WaitForRecordedRuns(temp_.Path("runs_b"), 1, milliseconds(10000));
  ASSERT_EQ(1u, runs.size());
  EXPECT_EQ(runs[0].argv, (std::vector<std::string>{client, "a b", "--tid=\"q\"", ""}));
  EXPECT_FALSE(fs::exists(client + ".old"));

  // While an install holds the lock, the copy only brings the updater forward.
  swap_in_updater(temp_.Path("runs_c"));
  ListenAsClient("Prandel", std::string("Prandel") + kTn);
  std::unique_ptr<platform::os::NamedLock> held;
  ASSERT_EQ(0, platform::os::NamedLock::Create(std::string("Prandel") + kTn, &held));
  ASSERT_EQ(0, held->TryLock());
  exit_code = -1000;
  ASSERT_EQ(0, zarn_testing::RunChildProcess(options, 60000, &exit_code));
  EXPECT_EQ(255, exit_code);
  EXPECT_EQ(1, client_.activations());
  EXPECT_TRUE(fs::exists(client + ".old"));
  held.reset();
  fs::remove(client);
  fs::rename(client + ".old", client);
}

// A "<client>.old" the swap did not record is the user's own: a start of the
// updater leaves it and the client as they are. A record that names another
// file (a swap killed before it named the client, the user's file made after)
// is dropped.
TEST_F(PrandelEndToEndTest, AUsersOwnClientOldIsNeverPutOverTheClient) {
  const std::string client = program_ + "/zarnclient";
  const std::string record = temp_.Path("appdata/zarnclient/tarvolesk/tmp/edu/swapped_client");
  const std::string client_bytes = temp_.ReadFile("1.2.3.4/client/1.0.0.1/zarnclient");
  const std::string own_bytes = "#!/bin/sh\n# the user's own notes\n";
  for (bool stale_record : {false, true}) {
    SCOPED_TRACE(stale_record ? "a record of the client itself" : "no record");
    temp_.WriteFile("1.2.3.4/client/1.0.0.1/zarnclient.old", own_bytes);
    fs::remove(record);
    if (stale_record)
      RecordSwappedClient(record, client + ".old", client);
    EXPECT_EQ(255, RunPrandel({"--action=dance"}));
    EXPECT_EQ(temp_.ReadFile("1.2.3.4/client/1.0.0.1/zarnclient.old"), own_bytes);
    EXPECT_TRUE(temp_.ReadFile("1.2.3.4/client/1.0.0.1/zarnclient") == client_bytes)
        << "the client was replaced";
    EXPECT_FALSE(fs::exists(record));
  }
}

}  // namespace
