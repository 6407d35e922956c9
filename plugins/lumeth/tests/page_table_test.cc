// The whole page table of "live" through the real libLumeth.so: every name
// the pages call is entered in their order and served, and a call whose
// parameters have the wrong types is answered the way its handler promises.
#include <set>
#include <string>
#include <vector>

#include "plugins/lumeth/method_table.h"
#include "plugins/lumeth/tests/lumeth_plugin_fixture.h"
#include "plugins/lumeth/tests/page_method_names.h"

namespace {

using PageTableTest = LumethPluginFixture;

// Every member a handler reads, with a type no handler accepts for it.
constexpr char kWronglyTyped[] =
    R"({"id": "1", "classType": "1", "camera_id": "2", "renderid": 1, "source": 1,)"
    R"( "url": 1, "urls": 1, "streamId": 1, "stream_id": 1, "path": 1, "name": 1,)"
    R"( "fileName": 1, "file_name": 1, "device_id": 1, "deviceId": 1, "mute": "m",)"
    R"( "visible": "v", "volume": "v", "mode": "m", "type": "t", "value": "v",)"
    R"( "width": "w", "height": "h", "x": "x", "y": "y", "interval": "2500",)"
    R"( "enable": "e", "show_normal": "s", "position": "p", "index": "i", "text": 1,)"
    R"( "appId": 1, "userName": 1, "userId": 1, "confId": 1, "scale": "s"})";

TEST_F(PageTableTest, EveryNameIsEnteredInThePagesOrderAndAnswersAWronglyTypedCall) {
  std::vector<std::string> entered;
  for (const lumeth::MethodEntry& entry : lumeth::MethodEntries())
    entered.push_back(entry.name);
  const std::vector<std::string> expected(std::begin(lumeth_test::kPageMethodNames),
                                          std::end(lumeth_test::kPageMethodNames));
  ASSERT_EQ(expected.size(), 224u);
  EXPECT_EQ(entered, expected);

  // The answers a wrongly typed call may get other than a refusal: the
  // handlers that read no parameter, and the two whose failure code 0 the
  // host hands on like a success.
  const std::set<std::string> kReadNoParameter = {
      "GetLiveCaptureVideoDevice", "GetLiveCaptureAudioDevice", "GetLiveCaptureSpeakerDevice",
      "GetIsNeedCombineCap", "GetLiveSdkVersion", "GetMicrophoneDeviceCount",
      "GetMicrophoneDevice", "GetCameraDeviceCount", "GetCameraDevice", "GetSpeakerDeviceCount",
      "GetSpeakerDevice", "GetSpeakerVolume", "GetCurrentAppSessionVolume", "StartSenseMe",
      "EndSenseMe", "GetSDKVersion", "StopPush", "GetLiveCaptureSpeakerVolume",
      "GetLiveCaptureAppSessionVolume", "LiveLoadCollectionEntry"};
  Start();
  for (const std::string& name : expected) {
    SCOPED_TRACE(name);
    const std::vector<zarn_testing::RecordedAnswer> answers =
        host_->CallMethod(name, kWronglyTyped)->answers();
    // JsNotify never answers; StopPush answers for the push and for the
    // face effects it ends.
    const size_t count = name == "JsNotify" ? 0 : name == "StopPush" ? 2 : 1;
    ASSERT_EQ(answers.size(), count);
    for (const zarn_testing::RecordedAnswer& answer : answers) {
      EXPECT_EQ(answer.text.find("not served"), std::string::npos) << answer.text;
      EXPECT_FALSE(!answer.success && answer.code == 1) << "not found";
      if (!kReadNoParameter.count(name)) {
        EXPECT_FALSE(answer.success) << answer.text;
        EXPECT_NE(answer.code, 0) << answer.text;
      }
      if (answer.code == 2) {
        EXPECT_FALSE(answer.text.empty());
      }
    }
  }
  // The extension object serves the other two of the page API.
  for (const char* name : {"StartEngine", "DestroyEngine"}) {
    SCOPED_TRACE(name);
    const std::vector<zarn_testing::RecordedAnswer> answers =
        host_->CallMethod(name, R"({"appId": "a"})")->answers();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0].success);
  }
}

}  // namespace
