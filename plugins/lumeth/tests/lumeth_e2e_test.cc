// Lumeth in process, end to end: FakeExtensionHost loads libLumeth.so from a
// temp extension folder live/<version>/ with its manifest, the SDK beside it
// and config.json; the SDK's script (named by VANTORSIM_SCRIPT, as for a
// child process) sets two cameras, one microphone and two speakers.
#include <dirent.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "plugins/lumeth/tests/lumeth_plugin_fixture.h"
#include "testing/support/process_probe.h"
#include "platform/base/json.h"
#include "testing/support/wait_until.h"

namespace {

class CountingProbe : public zarn::extension::IExtensionHeartBeatCallback {
 public:
  void OnHeartBeat() override { ++answers; }
  int answers = 0;
};


Json::Value Parsed(const std::string& text) {
  Json::Value value;
  EXPECT_TRUE(platform::base::ParseJson(text, &value)) << text;
  return value;
}

class LumethEndToEnd : public LumethPluginFixture {
 protected:
  void SetUp() override {
    LumethPluginFixture::SetUp();
    const std::string script = home_.WriteFile("script.json", R"({
      "devices": [
        {"type": "camera", "id": "cam-1", "name": "Camera 1", "default": true},
        {"type": "camera", "id": "cam-2", "name": "Camera 2"},
        {"type": "microphone", "id": "mic-1", "name": "Microphone", "level": 40},
        {"type": "speaker", "id": "spk-1", "name": "Speaker 1", "default": true},
        {"type": "speaker", "id": "spk-2", "name": "Speaker 2"}
      ]
    })");
    environment_.Set("VANTORSIM_SCRIPT", script);
  }

  // Waits for an event of that name beyond the first |skip| ones.
  bool WaitForEventNamed(const std::string& name, Json::Value* data) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      for (const auto& event : host_->events().events()) {
        if (Parsed(event.event)["event_name"].asString() == name) {
          *data = Parsed(event.data);
          return true;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
};

TEST_F(LumethEndToEnd, PageCallsDevicesEventsRecordsAndANewLife) {
  // A sanitizer's own helper thread starts with the first thread of the
  // process: start it before counting.
  std::thread([] {}).join();
  const int threads_before = zarn_testing::ThreadCount();
  Start();
  EXPECT_TRUE(Call("StartEngine", R"({"appId": "a"})").success);
  ASSERT_EQ(host_->media().providers().size(), 1u);
  EXPECT_EQ(host_->media().providers()[0].name, "VM");
  EXPECT_EQ(host_->media().providers()[0].length, 2);

  EXPECT_EQ(Parsed(Call("GetCameraDeviceCount", "{}").text)["ret"], 2);
  const Json::Value cameras = Parsed(Call("GetCameraDevice", "{}").text);
  EXPECT_EQ(cameras.getMemberNames(), (std::vector<std::string>{"cam-1", "cam-2"}));
  EXPECT_EQ(cameras["cam-2"]["deviceName"], "Camera 2");
  EXPECT_EQ(Parsed(Call("GetSpeakerDeviceCount", "{}").text)["ret"], true);

  ASSERT_TRUE(platform::media_sdk::script::RemoveDevice("cam-2"));
  Json::Value change;
  ASSERT_TRUE(WaitForEventNamed("deviceStateChanged", &change));
  EXPECT_EQ(change["deviceID"], "cam-2");
  EXPECT_EQ(change["deviceState"], "1");

  EXPECT_TRUE(Call("SendRecordingMsg", R"({"cmd": "start", "liveId": "l1", "bPushRtmp": true,
      "bPushAllRtmp": false, "rtmpAddr": "rtmp://h/a?key=s", "classType": 1})")
                  .success);
  Json::Value recording;
  ASSERT_TRUE(WaitForEventNamed("recordingMsg", &recording));
  EXPECT_EQ(recording["classType"], 1);

  const zarn_testing::RecordedAnswer unknown = Call("NoSuchMethod", "{}");
  EXPECT_EQ(unknown.code, 1);
  EXPECT_EQ(unknown.text, "");
  EXPECT_EQ(Call("CreateLiveCapture", "{}").text,
            "[LiveCaptureManager::CreateCapturer],param error:parram:{}");

  // Every call the engine accepted but the queries is in the store, in
  // order; the refused ones are not.
  const std::vector<std::string> expected_keys = {
      "vmExt_StartEngine", "vmExt_GetCameraDeviceCount", "vmExt_GetSpeakerDeviceCount",
      "vmExt_SendRecordingMsg"};
  std::vector<std::string> keys;
  for (const auto& row : WaitForRows(expected_keys.size()))
    keys.push_back(row.first);
  EXPECT_EQ(keys, expected_keys);

  CountingProbe probe;
  host_->recovery().HeartBeat("live", &probe);
  EXPECT_EQ(probe.answers, 1);
  int heart_reports = 0;
  for (const auto& report : host_->reports().reports())
    heart_reports += report.json.find("recovery_heart") != std::string::npos;
  EXPECT_EQ(heart_reports, 1);

  EXPECT_TRUE(Call("DestroyEngine", "").success);
  EXPECT_EQ(Call("GetCameraDeviceCount", "{}").code, 4);

  ASSERT_EQ(host_->Uninitialize(), 0);
  ASSERT_EQ(host_->Initialize(), 0);
  // A key of its own: a call of a key still waiting takes that one's place.
  EXPECT_EQ(Parsed(Call("GetCameraDeviceCount", R"({"renderid": "after"})").text)["ret"], 2);
  std::vector<std::pair<std::string, std::string>> rows;
  ASSERT_TRUE(zarn_testing::WaitUntil([&] {
    rows = host_->recovery().store("live")->rows();
    return !rows.empty() && rows.back().first == "vmExt_GetCameraDeviceCount_after";
  }));
  // DestroyEngine took no object's records with it (there were none) and
  // wrote nothing; the refused call after it neither.
  EXPECT_EQ(rows.size(), expected_keys.size() + 1);

  // After the last Uninitialize and the unload no thread of Lumeth or of
  // the SDK is left.
  ASSERT_EQ(host_->Unload(), 0);
  EXPECT_EQ(zarn_testing::ThreadCount(), threads_before);
}

}  // namespace
