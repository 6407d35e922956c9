// Lumeth's extension object through the real libLumeth.so: its life cycle,
// StartEngine and DestroyEngine, the heartbeat, the start of a crash
// recovery, and the records of page calls in the host's store of "live".
#include <dirent.h>
#include <dlfcn.h>

#include <string>
#include <thread>
#include <vector>

#include "plugins/lumeth/tests/lumeth_plugin_fixture.h"
#include "zarn/extension/extension.h"
#include "testing/support/process_probe.h"
#include "platform/base/json.h"

namespace {

class CountingHeartBeat : public zarn::extension::IExtensionHeartBeatCallback {
 public:
  void OnHeartBeat() override { ++answers; }
  int answers = 0;
};

using ExtensionObjectTest = LumethPluginFixture;


int ReportsNamed(zarn_testing::FakeExtensionHost& host,
                 const std::string& event_name,
                 Json::Value* last) {
  int count = 0;
  for (const auto& report : host.reports().reports()) {
    Json::Value record;
    if (report.logstore != "live_log" || !platform::base::ParseJson(report.json, &record))
      continue;
    if (record["lc"]["event_name"].asString() == event_name) {
      ++count;
      if (last)
        *last = record;
    }
  }
  return count;
}

TEST_F(ExtensionObjectTest, LifeCycleAndTheMethodsItServesItself) {
  Start();
  // GetIExtension hands out the one object every time.
  void* handle = dlopen(library_path().c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(handle, nullptr);
  auto get = reinterpret_cast<GetIExtensionFunction>(dlsym(handle, "GetIExtension"));
  zarn::extension::IExtension* first = nullptr;
  zarn::extension::IExtension* second = nullptr;
  get(&first);
  get(&second);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first, host_->extension());
  dlclose(handle);
  EXPECT_EQ(host_->extension()->Initialize(host_.get(), &host_->events()), -1);

  struct Step {
    const char* method;
    const char* params;
    bool success;
    int code;
    const char* text;
  } const kSteps[] = {
      {"StartEngine", "{\"appId\": 7}", false, 2, "json params error"},
      {"StartEngine", "appId", false, 2, "json params parse error"},
      {"StartEngine", "{}", false, 2, "json params error"},
      {"StartEngine", "{\"appId\": \"a\"}", true, 0, ""},
      {"GetCameraDeviceCount", "{}", true, 0, "{\n\t\"ret\" : 1\n}\n"},
      {"getCameraDeviceCount", "{}", false, 1, ""},
      {"LiveCapturePushStart", "{\"id\": 101}", false, 2,
       "[LiveCaptureManager::CapturePushStart] capture not found"},
      {"DestroyEngine", "", true, 0, ""},
      {"DestroyEngine", "", true, 0, ""},
      {"GetCameraDeviceCount", "{}", false, 4, ""},
      {"StartEngine", "{\"appId\": \"a\"}", false, 4, ""},
  };
  for (const Step& step : kSteps) {
    SCOPED_TRACE(std::string(step.method) + " " + step.params);
    const zarn_testing::RecordedAnswer answer = Call(step.method, step.params);
    EXPECT_EQ(answer.success, step.success);
    EXPECT_EQ(answer.code, step.code);
    EXPECT_EQ(answer.text, step.text);
  }
  const auto providers = host_->media().providers();
  ASSERT_EQ(providers.size(), 1u);
  EXPECT_EQ(providers[0].name, "VM");
  EXPECT_EQ(providers[0].length, 2);

  // Uninitialize, then Initialize: the engine serves again.
  EXPECT_EQ(host_->Uninitialize(), 0);
  EXPECT_EQ(host_->Uninitialize(), -1);
  ASSERT_EQ(host_->Initialize(), 0);
  EXPECT_TRUE(Call("GetCameraDeviceCount", "{}").success);
}

TEST_F(ExtensionObjectTest, HeartBeatAnswersWhileTheEngineIsHeldAndReportsOnce) {
  Start();
  auto* heartbeat = dynamic_cast<zarn::extension::IExtensionHeartBeat*>(host_->extension());
  ASSERT_NE(heartbeat, nullptr);
  EXPECT_EQ(host_->recovery().registered_heartbeats(), std::vector<std::string>{"live"});
  EXPECT_EQ(host_->recovery().init_finished(), std::vector<std::string>{"live"});
  CountingHeartBeat probe;
  host_->recovery().HeartBeat("live", &probe);
  host_->recovery().HeartBeat("live", &probe);
  EXPECT_EQ(probe.answers, 2);
  Json::Value report;
  EXPECT_EQ(ReportsNamed(*host_, "recovery_heart", &report), 1);
  EXPECT_EQ(report["lc"]["event_content"]["live_status"].asInt(), 1);
  EXPECT_EQ(report["guid"].asString(), zarn_testing::FakeApiDelegate::kDeviceId);
  Call("DestroyEngine", "");
  host_->recovery().HeartBeat("live", &probe);
  EXPECT_EQ(probe.answers, 2);
}

TEST_F(ExtensionObjectTest, CrashRecoveryStartsOnlyWithData) {
  // A sanitizer's own helper thread starts with the first thread of the
  // process: start it before counting.
  std::thread([] {}).join();
  const int threads_before = zarn_testing::ThreadCount();
  Start();
  auto* heartbeat = dynamic_cast<zarn::extension::IExtensionHeartBeat*>(host_->extension());
  ASSERT_NE(heartbeat, nullptr);
  // Without data: no thread, no answer, one error report.
  heartbeat->InitCrashRecovery(true, nullptr, 0);
  Json::Value report;
  EXPECT_EQ(ReportsNamed(*host_, "recovery_error", &report), 1);
  EXPECT_EQ(report["lc"]["event_content"]["code"].asInt(), 1);
  EXPECT_TRUE(host_->events().events().empty());

  // With data: the start is reported and announced to the pages.
  host_->recovery().store("live")->Save("vmExt_SetAppId", 14, "{\"appId\": \"a\"}", 14);
  host_->recovery().StartRecovery("live");
  EXPECT_EQ(ReportsNamed(*host_, "recovery_start", nullptr), 1);
  ASSERT_TRUE(host_->events().WaitForEvents(1));
  const auto event = host_->events().events()[0];
  EXPECT_NE(event.event.find("live_recovery_start"), std::string::npos);
  EXPECT_EQ(event.data, "1");
  // Calls made now are answered, at once or once the recovery has ended.
  EXPECT_TRUE(Call("GetCameraDeviceCount", "{}").success);
  bool logged = false;
  for (const std::string& line : LogTexts())
    logged |= line ==
              "InitCrashRecovery: <extensiion_recovery>vmExt_SetAppId:{\"appId\": \"a\"}"
              "</extensiion_recovery>";
  EXPECT_TRUE(logged);
  // The recovery thread is joined: none of Lumeth's threads outlives it.
  ASSERT_EQ(host_->Unload(), 0);
  EXPECT_EQ(zarn_testing::ThreadCount(), threads_before);
}

// Every dispatched call but the queries lands in the store, in order, under
// its key; the store refuses keys with ":" and the writer goes on.
TEST_F(ExtensionObjectTest, PageCallsBecomeRecordsOfTheStore) {
  Start();
  struct Case {
    const char* method;
    const char* params;
    const char* key;  // null: no record
  } const kCases[] = {
      {"GetCameraDevice", "{}", nullptr},
      {"SetLivePlayerUrl", "{\"renderid\": \"r1\"}", "vmExt_SetLivePlayerUrl_r1"},
      {"SetLivePlayerUrl", "{\"id\": 7}", "vmExt_SetLivePlayerUrl_7"},
      {"SetLivePlayerUrl", "{\"id\": \"a\"}", "vmExt_SetLivePlayerUrl_a"},
      {"SetLivePlayerUrl", "{\"url\": \"rtmp://h/a\"}", "vmExt_SetLivePlayerUrl"},
      {"SetAppId", "{\"appId\": \"it's \\\"quoted\\\"\"}", "vmExt_SetAppId"},
      {"SetLivePlayerUrl", "{\"renderid\": \"a:b\"}", nullptr},
      {"NoSuchMethod", "", "vmExt_NoSuchMethod"},
      {"CaptureDestroy", "{\"id\": 5}", "vmExt_CaptureDestroy_5"},
      {"DestroyEngine", "", "vmExt_DestroyEngine"},
  };
  std::vector<std::pair<std::string, std::string>> expected;
  for (const Case& c : kCases) {
    host_->CallMethod(c.method, c.params);
    if (c.key)
      expected.emplace_back(c.key, c.params);
    // The marker follows a CaptureDestroy at once, where the call stood,
    // however many calls were queued behind it.
    if (std::string(c.method) == "CaptureDestroy")
      expected.emplace_back("vmExt_EXTENSION_SDK_CHANGE_", "{}");
  }
  EXPECT_EQ(WaitForRows(expected.size()), expected);
  bool refused_logged = false;
  for (const std::string& line : LogTexts())
    refused_logged |=
        line.find("refused the record vmExt_SetLivePlayerUrl_a:b") != std::string::npos;
  EXPECT_TRUE(refused_logged);
}

// A device check in a lesson keeps the lesson's records: the check's own
// creation and destroy are kept too (no marker after its destroy), so the
// replay gives every object its id again. Clearing the store here once lost
// the lesson after a crash.
TEST_F(ExtensionObjectTest, ADeviceCheckKeepsTheLessonsRecordsAndRecordingGoesOnAfterReinitialize) {
  Start();
  host_->CallMethod("SetAppId", "{\"appId\": \"a\"}");
  ASSERT_EQ(WaitForRows(1).size(), 1u);
  host_->CallMethod("CreateRtcCapture", "{\"deviceCheckerInit\": true}");
  host_->CallMethod("SetUserId", "{\"userId\": \"u\"}");
  host_->CallMethod("CaptureDestroy", "{}");
  host_->CallMethod("SetUserName", "{\"userName\": \"n\"}");
  const std::vector<std::pair<std::string, std::string>> after_check = {
      {"vmExt_SetAppId", "{\"appId\": \"a\"}"},
      {"vmExt_CreateRtcCapture", "{\"deviceCheckerInit\": true}"},
      {"vmExt_SetUserId", "{\"userId\": \"u\"}"},
      {"vmExt_CaptureDestroy", "{}"},
      {"vmExt_SetUserName", "{\"userName\": \"n\"}"}};
  EXPECT_EQ(WaitForRowsToBe(after_check), after_check);
  // The writer of a second Initialize writes again.
  ASSERT_EQ(host_->Uninitialize(), 0);
  ASSERT_EQ(host_->Initialize(), 0);
  host_->CallMethod("SetConfId", "{\"confId\": \"c\"}");
  const auto rows = WaitForRows(6);
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[5].first, "vmExt_SetConfId");
}

}  // namespace
