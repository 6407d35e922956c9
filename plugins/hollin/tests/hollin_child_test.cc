// libHollin.so as extension "Hollin" in an extension child of its own,
// through the real child host: its events reach both pages, its records reach
// the loopback log service through the host's report delegate, and a child
// killed during a download leaves none of its tools behind, recovers, and the
// same package then resumes from the partial file.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/md5.h"
#include "platform/os/process_command_line.h"
#include "platform/os/process_control.h"
#include "platform/os/process_list.h"
#include "platform/os/process_spawn.h"
#include "src/settings/builtin_settings.h"
#include "src/vorla_extension_system/ipc/ipc_content_io.h"
#include "testing/core_services/sls_sink.h"
#include "testing/extension_child/extension_child_fixture.h"
#include "testing/http/http_test_server.h"
#include "testing/support/temp_folder.h"
#include "testing/support/wait_until.h"
#include "testing/support/zip_builder.h"

namespace {

namespace fs = std::filesystem;
using vorla_extension::testing_support::ExtensionChildFixture;
using vorla_extension::testing_support::PageMessage;
using vorla_extension::testing_support::ParseJson;
using zarn_testing::HttpTestServer;

constexpr char kId[] = "Hollin";

struct PageEvent {
  std::string name;
  Json::Value data;
};

// The plug-in's events among a page's messages ("id|name|data" texts whose
// name is itself a JSON object with "event_name").
std::vector<PageEvent> PageEvents(const std::vector<PageMessage>& messages,
                                  const std::string& name) {
  std::vector<PageEvent> events;
  for (const PageMessage& message : messages) {
    if (message.name != "AddListener")
      continue;
    const size_t first = message.text.find('|');
    const size_t second = message.text.find('|', first + 1);
    if (first == std::string::npos || second == std::string::npos)
      continue;
    PageEvent event{ParseJson(message.text.substr(first + 1, second - first - 1))["event_name"]
                        .asString(),
                    ParseJson(message.text.substr(second + 1))};
    if (event.name == name)
      events.push_back(event);
  }
  return events;
}

// Random bytes, so that the zip stays as large as its content.
std::string RandomBytes(size_t size) {
  std::string bytes(size, '\0');
  uint32_t state = 4711;
  for (char& c : bytes) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 24);
  }
  return bytes;
}

class HollinChildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sink_.Start(), 0);
    ASSERT_EQ(server_.Start(), HttpTestServer::kOk);
    ASSERT_EQ(sink_.WriteCaCertificate(folder_.Path("sink.pem")), 0);
    // One bundle trusts the log service and the package server.
    folder_.WriteFile("ca.pem", folder_.ReadFile("sink.pem") + server_.CaCertificatePem());
    slow_zip_ = zarn_testing::ZipBytes({{"slow/s.bin", RandomBytes(1024 * 1024)}});
    zarn_testing::HttpRouteOptions slow;
    slow.throttle_chunk_bytes = 4096;
    slow.throttle_pause = std::chrono::milliseconds(20);
    server_.ServeBody("/pkg/slow.zip", slow_zip_, slow);
    // The test's own curl must outlive the kill and the recovery.
    zarn_testing::HttpRouteOptions slower;
    slower.throttle_chunk_bytes = 1024;
    slower.throttle_pause = std::chrono::milliseconds(100);
    server_.ServeBody("/pkg/slower.zip", slow_zip_, slower);
    fs::create_directories(folder_.Path("runtime"));
    fs::permissions(folder_.Path("runtime"), fs::perms::owner_all);
  }

  ExtensionChildFixture::Options Options() {
    ExtensionChildFixture::Options options;
    options.plugins = {{kId, HOLLIN_PATH, {}}};
    options.process_config = R"({"extension_process_id": "download",
        "extension_config": [{"extension_id": "Hollin"}]})";
    options.child_environment = {"XDG_RUNTIME_DIR=" + folder_.Path("runtime"),
                                 "HOME=" + folder_.Path("home")};
    options.watch_period_ms = 100;
    options.log_service.endpoint = sink_.Endpoint();
    options.log_service.ca_bundle = folder_.Path("ca.pem");
    return options;
  }

  // The one answer of a call from page 1, as JSON.
  Json::Value Call(ExtensionChildFixture& f, const std::string& method, const Json::Value& params) {
    const int id = next_id_++;
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    f.Call(id, kId, method, Json::writeString(writer, params), f.harness.browser1);
    const std::vector<PageMessage> answers = f.harness.browser1->AnswersFor(id, 1);
    EXPECT_EQ(answers.size(), 1u) << method;
    if (answers.empty())
      return Json::Value();
    EXPECT_EQ(answers[0].code, 0) << method << " " << answers[0].text;
    return ParseJson(answers[0].text);
  }

  // The page's folders below the plug-in's download folder.
  void Configure(ExtensionChildFixture& f) {
    Json::Value config(Json::objectValue);
    config["downloadDir"] = "zip";
    config["unzipDir"] = "unzip";
    config["limitRate"] = 100000;
    config["threadNum"] = 1;
    EXPECT_EQ(Call(f, "SetDownloadConfig", config)["ret"], true);
  }

  void AddSlowTaskAndStart(ExtensionChildFixture& f) {
    Json::Value item(Json::objectValue);
    item["taskId"] = "t-slow";
    Json::Value& full = item["fullInfo"];
    full["resourceUrl"] = "/pkg/slow.zip";
    full["resourceName"] = "slow";
    full["resourceMd5"] = platform::base::Md5Hex(slow_zip_);
    full["resourceSize"] = static_cast<Json::Int64>(slow_zip_.size());
    full["host"]["cdns"].append(server_.BaseUrl());
    Json::Value list(Json::objectValue);
    list["list"].append(item);
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    Json::Value params(Json::objectValue);
    params["workList"] = Json::writeString(writer, list);
    EXPECT_EQ(Call(f, "AddDownloadTask", params)["ret"], true);
    EXPECT_EQ(Call(f, "StartDownload", Json::Value(Json::objectValue))["ret"], true);
  }

  Json::Int64 Downloaded(ExtensionChildFixture& f) {
    const Json::Value status = Call(f, "GetCurrentTaskStatus", Json::Value(Json::objectValue));
    for (const auto& task : status["currentTask"]) {
      if (task["coursewareId"] == "slow")
        return task["downloadSize"].asInt64();
    }
    return -1;
  }

  // Asks the plug-in's heartbeat, as the browser's liveness probe does.
  void HeartBeat(ExtensionChildFixture& f) {
    vorla_extension::ipc::content::ContentPingPong ping;
    ping.extension_id = kId;
    ping.ping_id = next_id_++;
    ping.process_ping = false;
    vorla_extension::ipc::IPCMessage message;
    ASSERT_TRUE(vorla_extension::ipc::BuildPing(ping, &message));
    bool sent = false;
    f.harness.RunOnUi([&]() { sent = f.manager->Send(kId, message); });
    ASSERT_TRUE(sent);
  }

  // The plug-in's records at the log service, decrypted.
  std::vector<Json::Value> Records(const std::string& event_name) {
    std::vector<Json::Value> records;
    for (const auto& record : sink_.Records()) {
      const Json::Value content = ParseJson(record.content);
      if (content["lc"]["event_name"].asString() == event_name)
        records.push_back(content);
    }
    return records;
  }
  bool WaitForRecords(const std::string& event_name, size_t count) {
    return zarn_testing::WaitUntil([&] { return Records(event_name).size() >= count; },
                                   std::chrono::seconds(30));
  }

  // The curl processes of this user that fetch |path| from the test server.
  std::vector<pid_t> CurlsFetching(const std::string& path) {
    std::vector<platform::os::ProcessInfo> processes;
    platform::os::ListUserProcesses(&processes);
    std::vector<pid_t> found;
    for (const auto& process : processes) {
      if (process.executable != "/usr/bin/curl")
        continue;
      std::vector<std::string> argv;
      platform::os::ReadProcessCommandLine(process.pid, &argv);
      for (const std::string& argument : argv) {
        if (argument.find(path) != std::string::npos &&
            argument.find(std::to_string(server_.port())) != std::string::npos)
          found.push_back(process.pid);
      }
    }
    return found;
  }

  std::string DownloadFolder(ExtensionChildFixture& f) {
    return f.data.Path("zarnclient/tarvolesk/download/edu/zip");
  }

  // The size of the one partial file of the package below the download folder.
  Json::Int64 PartialSize(ExtensionChildFixture& f) {
    Json::Int64 size = -1;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(DownloadFolder(f), error)) {
      if (entry.is_regular_file() && entry.path().filename().string().find("slow") == 0)
        size = static_cast<Json::Int64>(entry.file_size());
    }
    return size;
  }

  zarn_testing::TempFolder folder_;
  zarn_testing::SlsSink sink_{settings::BuiltinSettings().sls_access_key_id,
                              settings::BuiltinSettings().sls_access_key_secret,
                              settings::BuiltinSettings().record_aes_key,
                              settings::BuiltinSettings().record_aes_iv};
  HttpTestServer server_{HttpTestServer::Scheme::kHttps};
  std::string slow_zip_;
  int next_id_ = 10;
};

TEST_F(HollinChildTest, EventsRecordsAndRecoveryAfterAKillDuringADownload) {
  ExtensionChildFixture f(Options());
  ASSERT_TRUE(f.installed);
  f.Load(1, kId, f.harness.browser1);
  f.Load(2, kId, f.harness.browser2);
  ASSERT_EQ(f.harness.browser1->AnswersFor(1, 1).at(0).code, 0);
  ASSERT_EQ(f.harness.browser2->AnswersFor(2, 1).at(0).code, 0);
  f.harness.RunOnUi([&]() {
    f.manager->AddBrowser(f.harness.browser1);
    f.manager->AddBrowser(f.harness.browser2);
  });
  Json::Value info(Json::objectValue);
  info["uid"] = "user-1";
  info["tid"] = "trace-1";
  EXPECT_EQ(Call(f, "SetDataReportInfo", info)["ret"], true);
  Configure(f);

  // Only the first heartbeat is reported, with the plug-in alive. The second
  // is asked before a call whose record proves the child handled it.
  HeartBeat(f);
  ASSERT_TRUE(WaitForRecords("9", 1));
  EXPECT_EQ(Records("9")[0]["lc"]["event_content"]["downloader_status"], "1");
  HeartBeat(f);

  // A slow download: its start reaches both pages.
  platform::os::SpawnOptions own_curl;
  own_curl.argv = {"/usr/bin/curl", "-s", "--cacert", folder_.Path("ca.pem"), "-o",
                   folder_.Path("own.zip"), server_.Url("/pkg/slower.zip")};
  own_curl.die_with_parent = true;
  pid_t own_curl_pid = 0;
  ASSERT_EQ(platform::os::SpawnProcess(own_curl, &own_curl_pid), 0);
  AddSlowTaskAndStart(f);
  ASSERT_TRUE(WaitForRecords("4", 1));
  EXPECT_EQ(Records("9").size(), 1u);
  for (auto* browser : {f.harness.browser1.get(), f.harness.browser2.get()}) {
    EXPECT_TRUE(browser->WaitFor(
        [](const std::vector<PageMessage>& messages) {
          return !PageEvents(messages, "download_task_start").empty();
        },
        20000))
        << browser->GetIdentifier();
  }
  ASSERT_TRUE(zarn_testing::WaitUntil([&] { return Downloaded(f) > 0; }, std::chrono::seconds(30)));

  // The kill: a new child recovers and tells the page, and the old child's
  // curl ends while the test's own survives.
  ASSERT_FALSE(CurlsFetching("/pkg/slow.zip").empty());
  const pid_t old_child = f.ChildOf(kId);
  ASSERT_NE(old_child, 0);
  ASSERT_EQ(kill(old_child, SIGKILL), 0);
  pid_t new_child = 0;
  ASSERT_TRUE(zarn_testing::WaitUntil(
      [&] {
        new_child = f.ChildOf(kId);
        return new_child != 0 && new_child != old_child;
      },
      std::chrono::seconds(20)));
  const std::vector<std::string> argv = f.ChildArguments(new_child);
  EXPECT_NE(std::find(argv.begin(), argv.end(), "--vorla-recover=true"), argv.end());
  ASSERT_TRUE(f.harness.browser1->WaitFor(
      [](const std::vector<PageMessage>& messages) {
        return !PageEvents(messages, "CrashRecovery").empty();
      },
      20000));
  const PageEvent recovery = PageEvents(f.harness.browser1->Messages(), "CrashRecovery")[0];
  EXPECT_TRUE(recovery.data.isNull()) << recovery.data.toStyledString();
  ASSERT_TRUE(WaitForRecords("10", 1));
  ASSERT_TRUE(zarn_testing::WaitUntil([&] { return CurlsFetching("/pkg/slow.zip").empty(); }));
  EXPECT_TRUE(platform::os::IsProcessAlive(own_curl_pid));

  // The same package again resumes where the dead child's curl stopped.
  const Json::Int64 partial = PartialSize(f);
  ASSERT_GT(partial, 0);
  const size_t requests_before = server_.RequestsTo("/pkg/slow.zip").size();
  Configure(f);
  AddSlowTaskAndStart(f);
  ASSERT_TRUE(f.harness.browser1->WaitFor(
      [](const std::vector<PageMessage>& messages) {
        return !PageEvents(messages, "WorkStatus").empty();
      },
      60000));
  EXPECT_EQ(PageEvents(f.harness.browser1->Messages(), "WorkStatus")[0].data["status"],
            "DownloadSuccess");
  const auto requests = server_.RequestsTo("/pkg/slow.zip");
  ASSERT_GT(requests.size(), requests_before);
  EXPECT_EQ(requests[requests_before].Header("Range"), "bytes=" + std::to_string(partial) + "-");

  platform::os::KillProcess(own_curl_pid);
  int code = 0;
  platform::os::WaitForProcessExit(own_curl_pid, 5000, &code);
}

}  // namespace
