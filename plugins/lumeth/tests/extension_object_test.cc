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

Json::Value Answer(const zarn_testing::RecordedAnswer& answer) {
  Json::Value value;
  platform::base::ParseJson(answer.text, &value);
  return value;
}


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

// Every call the engine accepts but the queries lands in the store under its
// key, once per key, in the order of each key's latest call; a refused call
// and an id of another type leave nothing; the store refuses keys with ":"
// and the writer goes on.
TEST_F(ExtensionObjectTest, AcceptedPageCallsBecomeRecordsOfTheStore) {
  Start();
  const std::string player = R"({"x": 0, "y": 0, "width": 4, "height": 4, "renderid": "p1"})";
  struct Case {
    const char* method;
    std::string params;
    int code;         // of the answer
    const char* key;  // null: no record
  } const kCases[] = {
      {"GetCameraDevice", "{}", 0, nullptr},
      {"SetAppId", "{\"appId\": \"it's \\\"quoted\\\"\"}", 0, "vmExt_SetAppId"},
      {"CreateLivePlayer", player, 0, "vmExt_CreateLivePlayer_101"},
      {"SetLivePlayerUrl", R"({"id": 101, "url": "rtmp://h/a", "lineid": 0})", 0,
       "vmExt_SetLivePlayerUrl_101"},
      {"SetLivePlayerUrl", R"({"id": 101, "url": "rtmp://h/b", "lineid": 0})", 0,
       "vmExt_SetLivePlayerUrl_101"},
      // Refused: the player is unknown, the method too.
      {"SetLivePlayerUrl", R"({"id": 7, "url": "rtmp://h/a", "lineid": 0})", 2, nullptr},
      {"NoSuchMethod", "", 1, nullptr},
      // An id that names nothing is refused before the engine.
      {"SetLivePlayerUrl", R"({"id": [101], "url": "rtmp://h/a"})", 2, nullptr},
      {"SetUserId", R"({"userId": "u"})", 0, "vmExt_SetUserId"},
      {"SetUserId", R"({"userId": "v"})", 0, "vmExt_SetUserId"},
  };
  std::vector<std::pair<std::string, std::string>> expected;
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.params);
    EXPECT_EQ(host_->CallMethod(c.method, c.params)->First().code, c.code);
    if (!c.key)
      continue;
    for (auto it = expected.begin(); it != expected.end(); ++it) {
      if (it->first == c.key) {
        expected.erase(it);
        break;
      }
    }
    expected.emplace_back(c.key, c.params);
  }
  EXPECT_EQ(WaitForRowsToBe(expected), expected);
  // The store refuses a key with ":"; the writer logs it and goes on.
  host_->CallMethod("SetLivePlayerRenderId", R"({"renderid": "a:b"})");
  host_->CallMethod("SetUserName", R"({"userName": "n"})");
  expected.emplace_back("vmExt_SetUserName", R"({"userName": "n"})");
  EXPECT_EQ(WaitForRowsToBe(expected), expected);
}

// Device checks in a lesson, with one renderid or several: each check's
// records leave the store with its destroy, the lesson's stay, and the writer
// of a second Initialize writes again.
TEST_F(ExtensionObjectTest, ADeviceCheckLeavesNoRecordAndRecordingGoesOnAfterReinitialize) {
  Start();
  host_->CallMethod("SetAppId", "{\"appId\": \"a\"}");
  ASSERT_EQ(WaitForRows(1).size(), 1u);
  const std::string check =
      R"({"classType": 1, "source": "camera", "renderid": "chk", "deviceCheckerInit": true})";
  for (int i = 0; i < 3; ++i) {
    const Json::Value made = Answer(host_->CallMethod("CreateRtcCapture", check)->First());
    ASSERT_TRUE(made["id"].isInt());
    const std::string id = std::to_string(made["id"].asInt());
    host_->CallMethod("StartPreview", R"({"classType": 1, "id": )" + id + "}");
    host_->CallMethod("CaptureDestroy", R"({"classType": 1, "id": )" + id + "}");
  }
  host_->CallMethod("SetUserName", "{\"userName\": \"n\"}");
  const std::vector<std::pair<std::string, std::string>> after_check = {
      {"vmExt_SetAppId", "{\"appId\": \"a\"}"},
      {"vmExt_SetUserName", "{\"userName\": \"n\"}"}};
  EXPECT_EQ(WaitForRowsToBe(after_check), after_check);
  ASSERT_EQ(host_->Uninitialize(), 0);
  ASSERT_EQ(host_->Initialize(), 0);
  host_->CallMethod("SetConfId", "{\"confId\": \"c\"}");
  const auto rows = WaitForRows(3);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[2].first, "vmExt_SetConfId");
}

}  // namespace
