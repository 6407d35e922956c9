// Every slot of every delegate, as the echo plug-in calls them through the
// real host: in this process (single-process mode) and in an extension child.
// The plug-in's log lines reach the client's log files and its report the
// loopback log-service sink.
#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/cef/ems_provider.h"
#include "platform/cef/task_runner.h"
#include "platform/cef/task_thread.h"
#include "src/core_services/core_services_shutdown.h"
#include "src/extension/host/extension_manager_impl_win.h"
#include "src/logging/logging.h"
#include "src/settings/core_settings.h"
#include "testing/extension_child/extension_child_fixture.h"
#include "testing/core_services/sls_sink.h"
#include "testing/http/http_test_server.h"
#include "testing/support/client_install.h"
#include "testing/support/recording_callbacks.h"
#include "testing/support/recording_ems_provider.h"
#include "testing/support/temp_folder.h"

namespace vorla_extension {
namespace {

using namespace std::chrono_literals;
using testing_support::ExtensionChildFixture;
using testing_support::PageMessage;
using testing_support::ParseJson;

// The plug-in reports this under "error" when a download is asked for with "cancel" set; both
// hosts have to give the same value.
constexpr int kNetErrorAborted = -3;
// Compared whole, so the tag's spelling counts. The quote inside the value makes the text depend
// on correct escaping when it travels inside a JSON report.
const char kRecords[] = "<extensiion_recovery>k:v\"1</extensiion_recovery>";

// A file that does not exist yet reads as empty text, so a caller can start polling before the log
// has been created.
std::string ReadAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Waits (bounded) until |path| holds |part|.
bool FileGets(const std::string& path, const std::string& part) {
  // A thousand tries with 10 ms between them: about ten seconds, plus the reading, before a
  // missing line counts as a failure.
  for (int i = 0; i < 1000; ++i) {
    // The whole file is read again on each try, so a line caught half written is found on a later
    // one.
    if (ReadAll(path).find(part) != std::string::npos)
      return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Permission bits only, without the file type. A path that cannot be examined gives 0, which
// matches neither 0700 nor 0600, so the mode checks also fail on a missing file.
mode_t ModeOf(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

// What differs between the two hosts: the browser process has no recovery
// database and takes RGBA frames and errors to the page provider; a child
// keeps records and sends no RGBA frames across.
struct HostMode {
  const char* name;
  // What the plug-in gets back for a valid RGBA frame: 0 when it is taken, -1 when it is not. A
  // null frame gives -1 in both hosts.
  int rgba_frame;
  int listener_rgba_frames;
  // Decides both the results of save, remove and clear and the text expected back: kRecords where
  // records are kept, an empty string where they are not.
  bool keeps_records;
};
const HostMode kInProcess = {"in-process", 0, 1, false};
const HostMode kChild = {"child process", -1, 0, true};

// Checks one UseDelegates report. The expectations do not stop at the first mismatch, so one run
// shows every slot that differs, and the trace names the host. A key absent from the report reads
// as JSON null, which converts to 0, false or an empty string.
void ExpectEverySlotAnswered(const Json::Value& r, const HostMode& mode) {
  SCOPED_TRACE(mode.name);
  EXPECT_EQ(0, r["device_id_small"].asInt());
  EXPECT_EQ(1, r["device_id_result"].asInt());
  EXPECT_EQ(32u, r["device_id"].asString().size());
  EXPECT_TRUE(r["reserved_api_slots"].asBool());
  EXPECT_EQ(0, r["server_time_diff"].asInt64());
  EXPECT_EQ(0, r["report"].asInt());
  EXPECT_GT(r["send_callback_id"].asInt(), 0);
  EXPECT_EQ(0, r["null_send_callback_id"].asInt());
  EXPECT_GE(r["thread_id"].asInt(), 11);
  // The posted task has to run on the very thread whose id the plug-in was given.
  EXPECT_EQ(r["thread_id"].asInt(), r["task_ran_on"].asInt());
  EXPECT_GE(r["request_id"].asInt(), 1);
  EXPECT_EQ(0, r["register_provider"].asInt());
  EXPECT_EQ(0, r["frame"].asInt());
  EXPECT_EQ(-1, r["null_frame"].asInt());
  EXPECT_EQ(mode.rgba_frame, r["rgba_frame"].asInt());
  EXPECT_EQ(-1, r["null_rgba_frame"].asInt());
  EXPECT_EQ(1, r["listener_added"].asInt());
  EXPECT_EQ(0, r["listener_added_again"].asInt());
  EXPECT_EQ(1, r["listener_frames"].asInt());
  EXPECT_EQ(mode.listener_rgba_frames, r["listener_rgba_frames"].asInt());
  EXPECT_EQ(16, r["listener_width"].asInt());
  EXPECT_EQ(1, r["listener_removed"].asInt());
  EXPECT_EQ(0, r["listener_removed_again"].asInt());
  EXPECT_TRUE(r["store_by_name_same"].asBool());
  EXPECT_EQ(mode.keeps_records, r["saved"].asBool());
  EXPECT_EQ(mode.keeps_records, r["removed"].asBool());
  EXPECT_EQ(mode.keeps_records ? kRecords : "", r["records"].asString());
  EXPECT_EQ(1, r["heartbeats_by_name"].asInt());
  // The recovery callback is expected once in both hosts; without a database it still comes, but
  // with empty text.
  EXPECT_EQ(1, r["recoveries_by_name"].asInt());
  EXPECT_EQ(mode.keeps_records ? kRecords : "", r["recovered_by_name"].asString());
  EXPECT_EQ(mode.keeps_records, r["cleared"].asBool());
  // Clearing a store that is already empty still succeeds in the child. In the browser process
  // both clears fail, since there is no store.
  EXPECT_EQ(mode.keeps_records, r["cleared_again"].asBool());
  EXPECT_EQ("", r["records_after_clear"].asString());
  EXPECT_TRUE(r["query_1"].asBool());
  EXPECT_FALSE(r["query_2"].asBool());
  EXPECT_TRUE(r["query_2_untouched"].asBool());
  EXPECT_TRUE(r["reserved_null"].asBool());
}

class EchoDelegates : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here skips the test body, but TearDown still runs.
    ASSERT_EQ(0, sink_.Start());
    ASSERT_EQ(0, sink_.WriteCaCertificate(folder_.Path("sink.pem")));
    ASSERT_EQ(server_.Start(), ::zarn_testing::HttpTestServer::kOk);
    ::zarn_testing::HttpRouteOptions trickle;
    // 5000 bytes in pieces of 100 with 30 ms pauses are 50 pieces, about 1.5 seconds. That keeps
    // the transfer under way long enough for the plug-in to cancel it.
    trickle.throttle_chunk_bytes = 100;
    trickle.throttle_pause = 30ms;
    server_.ServeBody("/slow", std::string(5000, 's'), trickle);
    server_.Serve("GET", "/data", ::zarn_testing::HttpResponse::Text(200, "downloaded"));
    // This process's settings: its log files lie in the temp data folder
    // (the children are told to write there too), and every service it could
    // reach is on loopback.
    settings::CoreSettings core;
    core.tn = "edu";
    core.environment = "test";
    core.data_folder = folder_.path();
    core.sls_log_end_point = sink_.Endpoint();
    core.time_stamp_server_url = "https://127.0.0.1:9/t";
    core.builtins.sls_endpoint = sink_.Endpoint();
    core.builtins.ca_bundle = folder_.Path("sink.pem");
    core.builtins.time_stamp_server_url = "https://127.0.0.1:9/t";
    core.builtins.time_service_trusted_host = "127.0.0.1";
    settings::SetCoreSettings(core);
    // Repeats the folder layout under core.data_folder, with core.tn as its last part; a change of
    // either setting has to be made here too. The closing slash matters, as file names are
    // appended directly.
    logs_ = folder_.Path("zarnclient/tarvolesk/logs/edu/");
  }
  // As the client ends: the report manager's and the log service's threads
  // are joined and the log writer drained before the process exits.
  void TearDown() override { core_services::ShutdownCoreServices(); }

  // No route is set up for this path. The slot table only wants a request id back, not a finished
  // transfer.
  std::string UseDelegatesParams() const { return "{\"url\":\"" + server_.Url("/none") + "\"}"; }
  std::string DownloadParams() const { return "{\"url\":\"" + server_.Url("/data") + "\"}"; }
  // A whole transfer reaches the plug-in's client: headers, data, progress.
  static void ExpectDownloaded(const Json::Value& answer) {
    // "headers" is JSON text inside the JSON answer, so it is parsed a second time; the status is
    // found there as the string "200".
    EXPECT_EQ(0, answer["error"].asInt());
    EXPECT_EQ("downloaded", answer["body"].asString());
    EXPECT_GT(answer["progress_calls"].asInt(), 0);
    EXPECT_EQ("200", ParseJson(answer["headers"].asString())[":status"].asString());
  }
  std::string CancelParams() const {
    return "{\"url\":\"" + server_.Url("/slow") + "\",\"cancel\":true}";
  }

  // Waits (bounded) for a record of the sink, its text decrypted from its
  // "content", that |matches|.
  bool SinkGets(const std::string& logstore,
                const std::function<bool(const Json::Value&)>& matches) {
    // At most 300 waits of 100 ms, about 30 seconds. Each new record cuts a wait short, so a busy
    // sink uses up the rounds sooner.
    for (int i = 0; i < 300; ++i) {
      // Every round looks at all records again, so one that arrived before this call counts as
      // well.
      for (const auto& record : sink_.Records()) {
        if (record.logstore == logstore && matches(ParseJson(record.content)))
          return true;
      }
      // Waits for one record more than there are now. One that slipped in after the scan is
      // already in that count, so it is seen at the next round, at most 100 ms later.
      sink_.WaitForRecords(sink_.Records().size() + 1, 100ms);
    }
    return false;
  }
  // The report of UseDelegates reached the sink.
  bool ReportReachedTheSink() {
    return SinkGets("vorla_log", [](const Json::Value& text) { return text["echo"].asInt() == 1; });
  }

  ::zarn_testing::TempFolder folder_;
  ::zarn_testing::SlsSink sink_{settings::BuiltinSettings().sls_access_key_id,
                           settings::BuiltinSettings().sls_access_key_secret,
                           settings::BuiltinSettings().record_aes_key,
                           settings::BuiltinSettings().record_aes_iv};
  ::zarn_testing::HttpTestServer server_;
  std::string logs_;
};

TEST_F(EchoDelegates, InProcessHost) {
  ::zarn_testing::ScopedEnv env("LOCALAPPDATA", folder_.path().c_str());
  logging::InitLogging("debug");
  auto provider = std::make_shared<::zarn_testing::RecordingEmsProvider>();
  platform::cef::SetEmsProvider(provider);
  ASSERT_TRUE(::zarn_testing::InstallExtension(folder_, "edu", "echo", "1.0.0", ECHO_EXTENSION_PATH));
  auto ui = platform::cef::TaskThread::Create("ui");
  platform::cef::SetThreadTaskRunner(platform::cef::TID_UI, ui->GetTaskRunner());
  // Runs |body| on the UI thread and blocks until it is done, which is why capturing locals by
  // reference works. Called from the UI thread itself it would wait for ever.
  auto on_ui = [&](std::function<void()> body) {
    std::promise<void> done;
    ui->GetTaskRunner()->PostTask([&] {
      body();
      done.set_value();
    });
    done.get_future().wait();
  };
  platform::cef::RefPtr<Corvane::ExtensionManagerImplWin> host;
  ::zarn_testing::RecordingEventNotify events;
  ::zarn_testing::RecordingMethodCallback load, use, download, cancel, write;
  on_ui([&] {
    host = new Corvane::ExtensionManagerImplWin("edu");
    host->InitExtension("echo", "1.0.0", false, &load, &events);
  });
  ASSERT_TRUE(load.First().success) << load.First().text;
  // Only the call is made on the UI thread; the answer is awaited on the test's thread, so the UI
  // thread stays free for tasks posted to it meanwhile. Each call needs its own callback object,
  // because First reads the first answer recorded.
  auto call = [&](const std::string& method, const std::string& params,
                  ::zarn_testing::RecordingMethodCallback* callback) {
    on_ui([&] {
      host->CallMethod("echo", method.c_str(), static_cast<int>(method.size()), params.c_str(),
                       static_cast<int>(params.size()), callback);
    });
    return ParseJson(callback->First(20000ms).text);
  };
  ExpectEverySlotAnswered(call("UseDelegates", UseDelegatesParams(), &use), kInProcess);
  {
    // Exactly one frame and one error are expected, so the null RGBA frame that the report shows
    // as refused must not have reached the provider.
    std::lock_guard<std::mutex> lock(provider->mutex);
    EXPECT_EQ(std::vector<std::string>{"echo_provider|-1|16|1024|10|14"}, provider->rgba_frames);
    EXPECT_EQ((std::vector<std::vector<int>>{{1, 2, 3, 4}}), provider->errors);
  }
  ExpectDownloaded(call("Download", DownloadParams(), &download));
  EXPECT_EQ(kNetErrorAborted, call("Download", CancelParams(), &cancel)["error"].asInt());
  call("WriteLog", "{\"level\":1,\"text\":\"line of the in-process echo\"}", &write);

  // Log files carry the id of the process that writes them; here host and plug-in share this one.
  const std::string pid = std::to_string(getpid());
  EXPECT_TRUE(FileGets(logs_ + pid + "_zarn_client.log", "echo main log"));
  EXPECT_TRUE(FileGets(logs_ + pid + "_zarn_client.log", "line of the in-process echo"));
  EXPECT_TRUE(FileGets(logs_ + pid + "_echo.log", "echo own log"));
  EXPECT_TRUE(ReportReachedTheSink())
      << sink_.RequestCount() << " requests, " << sink_.RejectedCount() << " refused";

  ::zarn_testing::RecordingMethodCallback unload;
  // The host was made on the UI thread and is released there too. This has to come before the
  // runner is taken away and the thread stopped, or the task would have nowhere to run.
  on_ui([&] {
    host->UnLoadExtension("echo", &unload);
    host = nullptr;
  });
  EXPECT_TRUE(unload.First().success);
  platform::cef::SetThreadTaskRunner(platform::cef::TID_UI, nullptr);
  ui->Stop();
  platform::cef::SetEmsProvider(nullptr);
}

TEST_F(EchoDelegates, ChildProcessHost) {
  // The children's log file, named on their command line, is this process's.
  const std::string log_file = logging::GetLogFilePath("zarn_client");
  ASSERT_FALSE(log_file.empty());
  ExtensionChildFixture::Options options;
  // The settings made in SetUp live in this process's memory, so the child needs the sink's
  // address and certificate handed over through the fixture.
  options.log_service.endpoint = sink_.Endpoint();
  options.log_service.ca_bundle = folder_.Path("sink.pem");
  ExtensionChildFixture f(options);
  f.Load(1, "echo", f.harness.browser1);
  ASSERT_EQ(1u, f.harness.browser1->AnswersFor(1, 1).size());
  // Asked for after the load was answered, when the child must be running; 0 means there is none.
  const pid_t child = f.EchoChild();
  ASSERT_NE(0, child);

  f.Call(2, "echo", "UseDelegates", UseDelegatesParams(), f.harness.browser1);
  std::vector<PageMessage> use = f.harness.browser1->AnswersFor(2, 1);
  ASSERT_EQ(1u, use.size());
  // Checked before parsing, so that a failed call shows its text instead of a long row of slot
  // mismatches.
  ASSERT_EQ(0, use[0].code) << use[0].text;
  ExpectEverySlotAnswered(ParseJson(use[0].text), kChild);
  // The cancelled transfer comes first here: the full download after it shows that the same child
  // goes on serving requests.
  f.Call(3, "echo", "Download", CancelParams(), f.harness.browser1);
  std::vector<PageMessage> cancel = f.harness.browser1->AnswersFor(3, 1);
  ASSERT_EQ(1u, cancel.size());
  EXPECT_EQ(kNetErrorAborted, ParseJson(cancel[0].text)["error"].asInt());
  f.Call(4, "echo", "Download", DownloadParams(), f.harness.browser1);
  std::vector<PageMessage> download = f.harness.browser1->AnswersFor(4, 1);
  ASSERT_EQ(1u, download.size());
  ExpectDownloaded(ParseJson(download[0].text));

  EXPECT_TRUE(FileGets(log_file, "echo main log"));
  EXPECT_TRUE(FileGets(log_file, "[EchoExtensionEngine::Initialize] ready"));
  // The plug-in's own log bears the child's process id, while its main log lines above land in
  // this process's file.
  EXPECT_TRUE(FileGets(logs_ + std::to_string(child) + "_echo.log", "echo own log"));
  EXPECT_TRUE(ReportReachedTheSink())
      << sink_.RequestCount() << " requests, " << sink_.RejectedCount() << " refused";

  // The child's host reported the load.
  EXPECT_TRUE(SinkGets("vorla_log", [](const Json::Value& record) {
    const Json::Value& content = record["lc"]["event_content"];
    // "message" is itself JSON text. It is parsed last, only for a record whose other fields
    // already match.
    return record["lc"]["event_name"].asString() == "load_extension_result" &&
           content["extension_id"].asString() == "echo" && content["success"].asBool() &&
           content["process_type"].asString() == "vorla_echo" &&
           ParseJson(content["message"].asString())["echo"].asBool();
  }));

  // The host of the child opened the recovery store of its process type: the
  // user's alone.
  const std::string data = f.data.Path("zarnclient/tarvolesk");
  EXPECT_EQ(0700u, ModeOf(data));
  // SQLite keeps these two companions beside a database in write-ahead mode and normally removes
  // them when the last connection closes, so the child must still have the store open here. They
  // hold database content too and need the same mode.
  for (const char* suffix : {"", "-wal", "-shm"})
    EXPECT_EQ(0600u, ModeOf(data + "/extension_vorla_echo.db" + suffix)) << suffix;
}

}  // namespace
}  // namespace vorla_extension
