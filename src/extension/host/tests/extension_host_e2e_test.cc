/*
 * Runs the echo plug-in inside the test process against a real host, a loopback HTTP server and a
 * counting frame provider. The fixture lays out the extensions folder under a temporary
 * LOCALAPPDATA, and its helpers post each host call to a UI task thread, then wait for the
 * recorded answer on the test thread. One test walks a single loaded plug-in through calls,
 * events, downloads, threads, frames and unload. The other kills a writer process and checks that
 * its saved records reach the plug-in.
 */
#include <json/json.h>

#include <sys/stat.h>

#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/cef/ems_provider.h"
#include "platform/cef/task_runner.h"
#include "platform/cef/task_thread.h"
#include "src/extension/crash_recovery/extension_crash_recovery_delegate_impl.h"
#include "src/extension/host/extension_manager_impl_win.h"
#include "src/vorla_extension_system/vorla_extension_system_manager.h"
#include "testing/http/http_test_server.h"
#include "testing/support/child_process_runner.h"
#include "testing/support/recording_callbacks.h"
#include "testing/support/temp_folder.h"
#include "testing/support/i420_frame_provider.h"
#include "platform/base/json.h"

namespace Corvane {
namespace {

using namespace std::chrono_literals;
using platform::cef::RefPtr;

std::string ReadAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The parser's result is dropped: text that is not valid JSON shows up as a failed expectation on
// the value.
Json::Value Parse(const std::string& text) {
  Json::Value value;
  platform::base::ParseJson(text, &value);
  return value;
}

class CountingProvider : public zarn_testing::I420FrameProvider {
 public:
  int OnI420Frame(const char*,
                  int,
                  const char*,
                  int,
                  const uint8_t*,
                  const uint8_t*,
                  const uint8_t*,
                  int,
                  int,
                  int,
                  int,
                  int,
                  float,
                  int,
                  int64_t,
                  int,
                  const char*,
                  const char*,
                  CefEmsBufferReleaseCallback*) override {
    ++frames;
    return 0;
  }
  // Atomic so that the test thread can read the count whichever thread delivers the frames.
  std::atomic<int> frames{0};
};

// Plays the page dispatcher: every host call runs on the UI task thread.
class SingleProcessRun : public ::testing::Test {
 protected:
  // The UI runner and the frame provider are registered before the host is made, so the host finds
  // both in place from its first call on.
  void SetUp() override {
    ui_ = platform::cef::TaskThread::Create("ui");
    platform::cef::SetThreadTaskRunner(platform::cef::TID_UI, ui_->GetTaskRunner());
    ASSERT_EQ(server_.Start(), ::zarn_testing::HttpTestServer::kOk);
    server_.Serve("GET", "/data", ::zarn_testing::HttpResponse::Text(200, "downloaded"));
    server_.Serve("POST", "/upload", ::zarn_testing::HttpResponse::Text(201, "stored"));
    ::zarn_testing::HttpRouteOptions trickle;
    // 5000 bytes in chunks of 100 make 50 chunks, and with 30 ms between them the transfer takes
    // about 1.5 s. That leaves time to release the request while data is still arriving.
    trickle.throttle_chunk_bytes = 100;
    trickle.throttle_pause = 30ms;
    server_.ServeBody("/slow", std::string(5000, 's'), trickle);
    provider_ = std::make_shared<CountingProvider>();
    platform::cef::SetEmsProvider(provider_);
    // The folder levels after "extensions" are the tn, the id and the version. "edu" must match
    // the tn given to the host below, and "echo" and "1.0.0" the arguments of InitExtension.
    std::string relative = "zarnclient/tarvolesk/extensions/edu/echo/1.0.0";
    library_ = folder_.WriteFile(relative + "/libEchoExtension.so", ReadAll(ECHO_EXTENSION_PATH));
    folder_.WriteFile(relative + "/manifest.json", "{\"dll_name\":\"libEchoExtension.so\"}");
    host_ = OnUi<RefPtr<ExtensionManagerImplWin>>(
        [] { return RefPtr<ExtensionManagerImplWin>(new ExtensionManagerImplWin("edu")); });
  }
  // The host goes first, on the UI thread and while that thread still runs tasks. Stopping ui_
  // earlier would leave the posted release unrun and OnUi waiting forever.
  void TearDown() override {
    OnUi<bool>([this] {
      host_ = nullptr;
      return true;
    });
    platform::cef::SetEmsProvider(nullptr);
    platform::cef::SetThreadTaskRunner(platform::cef::TID_UI, nullptr);
    ui_->Stop();
  }
  template <class T>
  T OnUi(std::function<T()> body) {
    std::promise<T> result;
    // Capturing by reference works because the caller blocks until the body has run. For the same
    // reason OnUi must not be called from the UI thread, where the task could never start.
    ui_->GetTaskRunner()->PostTask([&] { result.set_value(body()); });
    return result.get_future().get();
  }
  std::shared_ptr<::zarn_testing::RecordingMethodCallback> Call(const std::string& method,
                                                           const std::string& params) {
    auto callback = std::make_shared<::zarn_testing::RecordingMethodCallback>();
    OnUi<bool>([&] {
      host_->CallMethod("echo", method.c_str(), static_cast<int>(method.size()), params.c_str(),
                        static_cast<int>(params.size()), callback.get());
      return true;
    });
    // The host was given only a raw pointer, and a plug-in may answer after this method returns or
    // answer several times. The list keeps each callback alive until the fixture goes, by which
    // time TearDown has dropped the host.
    callbacks_.push_back(callback);
    return callback;
  }
  // For methods that answer once with JSON. The wait is set to 10 s to leave room for network
  // transfers, the throttled one included.
  Json::Value Answer(const std::string& method, const std::string& params) {
    return Parse(Call(method, params)->First(10000ms).text);
  }

  ::zarn_testing::TempFolder folder_;
  ::zarn_testing::ScopedEnv env_{"LOCALAPPDATA", folder_.path().c_str()};
  RefPtr<platform::cef::TaskThread> ui_;
  ::zarn_testing::HttpTestServer server_;
  std::shared_ptr<CountingProvider> provider_;
  std::string library_;
  ::zarn_testing::RecordingEventNotify events_;
  RefPtr<ExtensionManagerImplWin> host_;
  std::vector<std::shared_ptr<::zarn_testing::RecordingMethodCallback>> callbacks_;
};

// The steps build on each other: all of them use the plug-in loaded at the start, and the unload
// has to come last.
TEST_F(SingleProcessRun, EchoPluginThroughTheInProcessHost) {
  // The client in single-process mode sends the page requests to this host.
  platform::cef::RefPtr<vorla_extension::VorlaExtensionSystemManager> system(
      new vorla_extension::VorlaExtensionSystemManager(
          {"zarnclient", "--vorla-extension-single-process-mode"}, nullptr));
  ASSERT_FALSE(system->IsMultiProcessMode());

  ::zarn_testing::RecordingMethodCallback load;
  OnUi<bool>([&] {
    host_->InitExtension("echo", "1.0.0", false, &load, &events_);
    return true;
  });
  // The comparison is exact, so the tabs and line breaks of the styled JSON are part of what is
  // checked.
  ASSERT_EQ(load.First().text, "{\n\t\"echo\" : true\n}\n");

  // Answers: one, several, from the plug-in's thread, a failure after
  // successes; every answer arrives, in order.
  EXPECT_EQ(Call("Echo", "{\"x\":1}")->First().text, "{\"x\":1}");
  auto many = Call("AnswerMany", "{\"count\":3}");
  ASSERT_TRUE(many->WaitForAnswers(3));
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(many->answers()[i].text, "{\"ret\":" + std::to_string(i + 1) + "}");
  auto later = Call("AnswerLater", "{\"late\":true}");
  EXPECT_EQ(later->First().text, "{\"late\":true}");
  auto then_fail = Call("AnswerThenFail", "{\"count\":2}");
  // A count of 2 gives two successes and then the failure, hence three answers.
  ASSERT_TRUE(then_fail->WaitForAnswers(3));
  auto answers = then_fail->answers();
  EXPECT_TRUE(answers[0].success && answers[1].success);
  EXPECT_FALSE(answers[2].success);
  EXPECT_EQ(answers[2].code, 5);

  // Events reach the extension's sink.
  Call("RaiseEvents", "{\"count\":2}")->First();
  ASSERT_TRUE(events_.WaitForEvents(2));
  // The plug-in numbers its events from 1, so the second event, at position 1, carries index 2.
  EXPECT_EQ(events_.events()[1].data, "{\"index\":2}");

  // GET and POST through the network delegate reach the loopback server.
  Json::Value get = Answer("Download", "{\"url\":\"" + server_.Url("/data") + "\"}");
  EXPECT_EQ(get["error"].asInt(), 0);
  EXPECT_EQ(get["body"].asString(), "downloaded");
  // The headers come as JSON text inside the JSON answer and need a second parse. The status is
  // stored among them as the string ":status".
  EXPECT_EQ(Parse(get["headers"].asString())[":status"].asString(), "200");
  Json::Value post = Answer("Download", "{\"url\":\"" + server_.Url("/upload") +
                                            "\",\"method\":\"post\",\"body\":\"b1\","
                                            "\"header\":\"h1\"}");
  EXPECT_EQ(Parse(post["headers"].asString())[":status"].asString(), "201");
  auto uploads = server_.RequestsTo("/upload");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].body, "b1");
  // The plug-in's "header" parameter travels as the X-Echo request header.
  EXPECT_EQ(uploads[0].Header("X-Echo"), "h1");

  // A release during a transfer (from inside OnData, while starting another
  // request there) stops all calls.
  Json::Value released = Answer("Download", "{\"url\":\"" + server_.Url("/slow") +
                                                "\",\"release_on_data\":true,\"chain_url\":\"" +
                                                server_.Url("/data") + "\"}");
  EXPECT_TRUE(released["released"].asBool());
  EXPECT_EQ(released["calls_after_release"].asInt(), 0);
  EXPECT_FALSE(released["completed"].asBool());

  // Tasks run on "thread_id_11".
  Json::Value thread = Answer("RunOnHostThread", "{}");
  EXPECT_EQ(thread["thread_id"].asInt(), 11);
  EXPECT_EQ(thread["ran_on"].asInt(), 11);
  EXPECT_EQ(thread["thread_name"].asString(), "thread_id_11");

  // Frames reach a listener and the provider.
  Json::Value frames = Answer("PushFrames", "{\"count\":3}");
  EXPECT_EQ(frames["listener_frames"].asInt(), 3);
  // Each of the 3 frames must be counted twice, once by the plug-in's listener and once by the
  // provider.
  EXPECT_EQ(provider_->frames.load(), 3);

  // UnLoad unmaps the library.
  EXPECT_NE(ReadAll("/proc/self/maps").find(library_), std::string::npos);
  ::zarn_testing::RecordingMethodCallback unload;
  OnUi<bool>([&] {
    host_->UnLoadExtension("echo", &unload);
    return true;
  });
  EXPECT_TRUE(unload.First().success);
  // The same search found the path before the unload, so a miss now means that the mapping is gone
  // and not that the path was wrong.
  EXPECT_EQ(ReadAll("/proc/self/maps").find(library_), std::string::npos);
}

// A writer process saves records through worker 0 and is killed; in this
// process the echo plug-in receives exactly those records through
// InitCrashRecovery and releases the buffer with delete[].
TEST_F(SingleProcessRun, RecordsOfAKilledWriterReachTheEchoPlugin) {
  // The value holds quotes, escaped quotes and a colon. The recovered text also puts a colon
  // between key and value, so this shows that a record with colons of its own comes through whole.
  const std::string data = "{\"say\":\"it's \\\"quoted\\\"\",\"at\":\"12:30\"}";
  std::string marker = folder_.Path("written");
  platform::os::SpawnOptions options;
  options.argv = {RECOVERY_STORE_WRITER, "vorla_echo", "echo", marker, "state", data};
  // The child gets the same LOCALAPPDATA as this process, so that both work on the same store.
  options.environment_additions = {{"LOCALAPPDATA", folder_.path()}};
  ::zarn_testing::ScopedChildProcess writer;
  ASSERT_EQ(writer.Start(options), 0);
  struct stat info;
  // Polls for the marker file for up to 500 times 10 ms, about 5 s. The kill must wait for it, or
  // the records might not be written yet.
  for (int i = 0; i < 500 && stat(marker.c_str(), &info) != 0; ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(stat(marker.c_str(), &info), 0);
  writer.Kill();

  ::zarn_testing::RecordingMethodCallback load;
  OnUi<bool>([&] {
    // Init names the same store as the writer's first argument, "vorla_echo". It comes before
    // StartRecovery, which in turn follows the load so that there is a plug-in to receive the
    // records.
    host_->GetCrashRecoveryDelegate()->Init("vorla_echo");
    host_->InitExtension("echo", "1.0.0", false, &load, &events_);
    host_->GetCrashRecoveryDelegate()->StartRecovery("echo");
    return true;
  });
  ASSERT_TRUE(load.First().success);
  Json::Value saved = Answer("SaveRecord", "{\"key\":\"k\",\"data\":\"v\"}");
  // The record's key and data stand unescaped between the tags, and the spelling of the tag is
  // part of the expected text.
  EXPECT_EQ(saved["recovered"].asString(),
            "<extensiion_recovery>state:" + data + "</extensiion_recovery>");
  ::zarn_testing::RecordingMethodCallback unload;
  OnUi<bool>([&] {
    host_->UnLoadExtension("echo", &unload);
    return true;
  });
  EXPECT_TRUE(unload.First().success);
}

}  // namespace
}  // namespace Corvane
