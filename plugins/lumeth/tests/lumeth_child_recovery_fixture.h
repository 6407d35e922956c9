// The fixture of Lumeth's crash-recovery tests through the real child host:
// an Xvfb server for the child's windows, a loopback log-service sink, the
// stand-in SDK's script and log, and readers of what the children did.
#ifndef PLUGINS_LUMETH_TESTS_LUMETH_CHILD_RECOVERY_FIXTURE_H_
#define PLUGINS_LUMETH_TESTS_LUMETH_CHILD_RECOVERY_FIXTURE_H_

#include <gtest/gtest.h>
#include <signal.h>
#include <json/json.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/cef/ems_provider.h"
#include "plugins/lumeth/tests/lumeth_child_helpers.h"
#include "src/core_services/core_services_shutdown.h"
#include "src/logging/logging.h"
#include "src/settings/builtin_settings.h"
#include "src/settings/core_settings.h"
#include "testing/core_services/sls_sink.h"
#include "testing/extension_child/extension_child_fixture.h"
#include "testing/support/i420_frame_provider.h"
#include "testing/support/temp_folder.h"
#include "testing/support/xvfb_test_window.h"

namespace lumeth_child_test {

using namespace std::chrono_literals;
using vorla_extension::testing_support::ExtensionChildFixture;
using vorla_extension::testing_support::PageMessage;
using vorla_extension::testing_support::ParseJson;

// The size the Xvfb server starts with. Run() expects the window in full screen to report exactly
// this width and height, before the kill and after the replay.
constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 1024;

// Splits at newlines and drops them: "a\n\nb\n" gives "a", "" and "b", with no empty line at the
// end. A last line without its newline is kept, so a log read while a child writes may end in half
// a line.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    lines.push_back(line);
  return lines;
}

// Counts the frames the browser side receives, per stream path.
class CountingProvider : public zarn_testing::I420FrameProvider {
 public:
  int OnI420Frame(const char*, int, const char* path, int path_length, const uint8_t*,
                  const uint8_t*, const uint8_t*, int, int, int, int, int, float, int, int64_t,
                  int, const char*, const char*, CefEmsBufferReleaseCallback*) override {
    // A frame without a path cannot be told apart by stream and is not counted.
    if (!path || path_length <= 0)
      return 0;
    std::lock_guard<std::mutex> lock(lock_);
    ++frames_[std::string(path, static_cast<size_t>(path_length))];
    return 0;
  }
  std::string Seen() {
    std::lock_guard<std::mutex> lock(lock_);
    std::string text;
    for (const auto& entry : frames_)
      text += entry.first + "=" + std::to_string(entry.second) + " ";
    return text;
  }
  // A path not seen yet counts as 0. The lookup adds it to the map, so Seen() then lists it as
  // "rc1=0", which shows in a failure message which stream stayed silent.
  int Frames(const std::string& path) {
    std::lock_guard<std::mutex> lock(lock_);
    return frames_[path];
  }

 private:
  std::mutex lock_;
  // Counts only grow and outlast a killed child, so a test for new frames compares with a count
  // taken earlier.
  std::map<std::string, int> frames_;
};

// Installs the provider for a scope and leaves none behind, whatever was set before. Run()
// declares it ahead of its ExtensionChildFixture, so the fixture is destroyed while the provider
// is still in place.
class ScopedProvider {
 public:
  explicit ScopedProvider(std::shared_ptr<platform::cef::EmsProvider> provider) {
    platform::cef::SetEmsProvider(std::move(provider));
  }
  ~ScopedProvider() { platform::cef::SetEmsProvider(nullptr); }
};

// kBetweenCalls also kills the recovered child a second time. kInsideTheReplay kills two children
// in a row, so its checks read the third child's log.
enum class KillAt { kBetweenCalls, kInsideACreation, kInsideTheReplay };

class LumethChildRecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Static, so the tests of one process share a single X server. A failed start is remembered
    // and fails every later test here as well.
    static zarn_testing::Xvfb xvfb;
    static const bool started = xvfb.Start(kScreenWidth, kScreenHeight);
    ASSERT_TRUE(started);
    display_ = xvfb.display();
    // The sink runs and its certificate is on disk before a test calls Options(), which passes on
    // both.
    ASSERT_EQ(sink_.Start(), 0);
    ASSERT_EQ(sink_.WriteCaCertificate(folder_.Path("sink.pem")), 0);
    settings::CoreSettings core;
    core.tn = "edu";
    core.environment = "test";
    core.data_folder = folder_.path();
    settings::SetCoreSettings(core);
    logging::InitLogging("debug");
    log_file_ = logging::GetLogFilePath("zarn_client");
    script_ = folder_.WriteFile("script.json", "{\"frameMode\": \"realtime\"}");
    config_ =
        folder_.WriteFile("config/config.json", "{\"logPath\": \"" + folder_.path() + "/media/\"}");
    // Lies under the logPath written into the config above; the two must change together.
    sdk_log_ = folder_.path() + "/media/log/vantormedia.log";
  }
  void TearDown() override { core_services::ShutdownCoreServices(); }

  // Valid only after SetUp(), which fills the paths, the display and the sink used here.
  ExtensionChildFixture::Options Options() {
    ExtensionChildFixture::Options options;
    options.plugins = {
        {"live", LUMETH_PATH, {VANTORMEDIA_PATH, GUI_THREAD_PATH, WYSTAN_PATH, config_}}};
    // The id "live" must match the plugin's key above and the name the tests pass to Call() and
    // ChildOf().
    options.process_config = R"({"extension_process_id": "media",
        "extension_config": [{"extension_id": "live"}]})";
    options.child_environment = {"VANTORSIM_SCRIPT=" + script_, "DISPLAY=" + display_,
                                 "QT_QPA_PLATFORM=xcb"};
    options.watch_period_ms = 100;
    options.log_service.endpoint = sink_.Endpoint();
    options.log_service.ca_bundle = folder_.Path("sink.pem");
    return options;
  }

  // Recounts all records in each of up to 300 rounds of 100 ms, about 30 s. Records of earlier
  // recoveries still count, so a second recovery's end needs |count| 2.
  bool SinkGets(const std::string& event_name, size_t count = 1) {
    for (int i = 0; i < 300; ++i) {
      size_t seen = 0;
      for (const auto& record : sink_.Records()) {
        const Json::Value content = ParseJson(record.content);
        seen += record.logstore == "live_log" &&
                content["lc"]["event_name"].asString() == event_name;
      }
      if (seen >= count)
        return true;
      // Asks for one record more than there are now, to wake at the next arrival. One that slipped
      // in since the count above is found in the next round.
      sink_.WaitForRecords(sink_.Records().size() + 1, 100ms);
    }
    return false;
  }

  // The SDK log's lines after its |n|th InitMediaSdk (1 for the first child).
  std::vector<std::string> SdkLinesOfChild(int n) {
    std::vector<std::string> found;
    int inits = 0;
    for (const std::string& line : Lines(ReadAll(sdk_log_))) {
      // Matches only at the start of a line. With |n| 2, the second such line opens the section
      // and is part of it, and the third ends it. The result is empty until that child has
      // initialised, so callers poll.
      inits += line.rfind("sdk InitMediaSdk", 0) == 0;
      if (inits == n)
        found.push_back(line);
      if (inits > n)
        break;
    }
    return found;
  }
  static bool Contains(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& line : lines) {
      if (line.find(text) != std::string::npos)
        return true;
    }
    return false;
  }

  // |seed| fixes the random choice of the kill's moment, so the printed seed repeats that choice,
  // though not the timing of the processes.
  void Run(KillAt kill_at, unsigned seed);
  // The orders a lesson makes before the kill.
  enum class Order {
    kPushInACallStorm,    // the push sent among 110 calls a second
    // Ten calls sent before any answer is read. The destroyed capturer had id 101 and the live
    // objects must get 102 and 103, since the burst already names them.
    kDestroyThenLiveBurst,
  };
  void RunLessonOrder(Order order);

  // "live" loaded into browser 1, which then takes the page's events.
  static void LoadIntoFirstBrowser(ExtensionChildFixture& f) {
    f.Load(1, "live", f.harness.browser1);
    // A failed assertion leaves only this function, so callers check HasFatalFailure() before
    // going on.
    ASSERT_EQ(f.harness.browser1->AnswersFor(1, 1).size(), 1u);
    f.harness.RunOnUi([&] { f.manager->AddBrowser(f.harness.browser1); });
  }
  // A page call from browser 1 under the next request id: its answer's JSON,
  // or null when none came.
  static Json::Value PageCall(ExtensionChildFixture& f,
                              int* request,
                              const std::string& method,
                              const std::string& params) {
    // Raised before the call, so |*request| afterwards names the call just sent.
    const int id = ++*request;
    f.Call(id, "live", method, params, f.harness.browser1);
    const auto answers = f.harness.browser1->AnswersFor(id, 1);
    return answers.empty() ? Json::Value() : ParseJson(answers[0].text);
  }

  // The page calls of browser 1, each under the next request id: the
  // answer's JSON, or null when none came.
  class Page {
   public:
    explicit Page(ExtensionChildFixture& f) : f_(f) {}
    Json::Value operator()(const std::string& method, const std::string& params) {
      return PageCall(f_, &request_, method, params);
    }
    // The code of the answer (0 for a success), or -1000 when none came.
    int Code(const std::string& method, const std::string& params) {
      const int id = ++request_;
      f_.Call(id, "live", method, params, f_.harness.browser1);
      const auto answers = f_.harness.browser1->AnswersFor(id, 1);
      return answers.empty() ? -1000 : answers[0].code;
    }
    // A reference, so tests that send through f.Call() directly advance the same counter and no id
    // is used twice.
    int& request() { return request_; }

   private:
    ExtensionChildFixture& f_;
    // The first call gets 101, clear of id 1, which loading "live" uses.
    int request_ = 100;
  };
  // Kills the child that runs "live" and waits until the host has started
  // the next one.
  static void KillChildAndAwaitNext(ExtensionChildFixture& f) {
    const pid_t first = f.ChildOf("live");
    ASSERT_NE(first, 0);
    ASSERT_EQ(kill(first, SIGKILL), 0);
    ASSERT_TRUE(WaitUntil([&] {
      const pid_t next = f.ChildOf("live");
      // 0 means no child is running yet, and the old pid may still be reported just after the
      // kill. The new child may still be replaying when this returns.
      return next != 0 && next != first;
    }));
  }

  // Declared first and so destroyed last: the script, the config and the SDK log lie in it.
  zarn_testing::TempFolder folder_;
  zarn_testing::SlsSink sink_{settings::BuiltinSettings().sls_access_key_id,
                              settings::BuiltinSettings().sls_access_key_secret,
                              settings::BuiltinSettings().record_aes_key,
                              settings::BuiltinSettings().record_aes_iv};
  std::string display_;
  std::string log_file_;
  // Tests rewrite this file before a kill to slow chosen SDK calls in the next child's replay.
  std::string script_;
  std::string config_;
  std::string sdk_log_;
};

}  // namespace lumeth_child_test

#endif  // PLUGINS_LUMETH_TESTS_LUMETH_CHILD_RECOVERY_FIXTURE_H_
