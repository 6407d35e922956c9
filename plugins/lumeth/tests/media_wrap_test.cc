/*
 * Drives the MediaWrap singleton through its page methods against the simulated SDK, whose devices
 * and failures are scripted and whose calls are recorded. Each check looks at both ends: the
 * answer the page gets, and how many SDK calls the request caused. Page methods other than the
 * start itself are refused until initMediaService has run, and again after UnInitMediaSdk. The
 * last test follows what comes back the other way, from the SDK to host events and log lines.
 */
#include "plugins/lumeth/media_wrap.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/media_sdk/media_sdk_script.h"
#include "plugins/lumeth/tests/lumeth_host_fixture.h"
#include "testing/support/recording_callbacks.h"

namespace {

namespace script = platform::media_sdk::script;
using Method = void (lumeth::MediaWrap::*)(const std::string&,
                                           zarn::extension::IExtensionMethodCallback*);

// The id must not be empty, because its last character decides the default: "cam-1" is a default
// device and "cam-2" is not.
script::Device MakeDevice(VantorMediaSdk::DeviceType type, const std::string& id) {
  script::Device device;
  device.type = type;
  device.id = id;
  device.name = "name of " + id;
  device.is_default = id.back() == '1';
  device.resolutions = {{640, 480, 30}, {1280, 720, 25}};
  return device;
}

// The wrap against the real simulated SDK.
class MediaWrapTest : public LumethHostFixture {
 protected:
  // Runs one page method and returns its answer. The answers are read as soon as the method
  // returns, so it must have answered exactly once by then.
  zarn_testing::RecordedAnswer Call(Method method, const std::string& params) {
    auto callback = std::make_shared<zarn_testing::RecordingMethodCallback>();
    // Kept until the fixture is destroyed, so the callback outlives the call it was passed to.
    callbacks_.push_back(callback);
    (lumeth::MediaWrap::GetInstance().*method)(params, callback.get());
    auto answers = callback->answers();
    EXPECT_EQ(answers.size(), 1u) << params;
    // The EXPECT above doesn't stop the test, so a missing answer gives a default one here instead
    // of an index into an empty list.
    return answers.empty() ? zarn_testing::RecordedAnswer() : answers[0];
  }

  // Picks one operation out of the SDK's call record, in call order. The record grows through a
  // test, so callers that want the calls of one step compare the counts before and after it.
  std::vector<script::Call> SdkCalls(const std::string& operation) {
    std::vector<script::Call> found;
    for (const auto& call : script::Calls()) {
      if (call.operation == operation)
        found.push_back(call);
    }
    return found;
  }

  std::vector<std::shared_ptr<zarn_testing::RecordingMethodCallback>> callbacks_;
};

TEST_F(MediaWrapTest, CallsBeforeTheServiceStartsAreRefused) {
  for (Method method : {&lumeth::MediaWrap::GetCameraDeviceCount, &lumeth::MediaWrap::GetSDKVersion,
                        &lumeth::MediaWrap::SetAppId}) {
    // The parameters would do for SetAppId, so it is the service not running that causes the
    // refusal.
    auto answer = Call(method, "{\"appId\": \"a\"}");
    EXPECT_FALSE(answer.success);
    EXPECT_EQ(answer.code, 3);
    EXPECT_EQ(answer.text, "");
  }
  // The refusal comes before the SDK is reached.
  EXPECT_TRUE(SdkCalls("SetAppId").empty());
  EXPECT_FALSE(Call(&lumeth::MediaWrap::UnInitMediaSdk, "").success);
}

TEST_F(MediaWrapTest, PageMethodsAnswerAsTheSdkSays) {
  struct Case {
    const char* name;
    std::function<void()> script;  // before the call
    Method method;
    const char* params;
    // Compared as parsed JSON, so key order and spacing don't matter.
    const char* answer;  // null: the refusal
    const char* sdk_operation;  // an SDK call that must (or, with count 0, must not) happen
    // The number of calls this row adds, not the total so far.
    size_t sdk_calls;
  };
  // This list has no microphone either, so the "no microphone" row uses it too.
  const auto two_speakers_no_camera = [] {
    script::SetDevices({MakeDevice(VantorMediaSdk::DEVICE_SPEAKER, "spk-1"),
                        MakeDevice(VantorMediaSdk::DEVICE_SPEAKER, "spk-2")});
  };
  const auto two_cameras = [] {
    script::SetDevices({MakeDevice(VantorMediaSdk::DEVICE_CAMERA, "cam-1"),
                        MakeDevice(VantorMediaSdk::DEVICE_CAMERA, "cam-2")});
  };
  const auto nothing = [] {};
  // Counts that need a word: listing the resolutions takes three SDK calls, one for each of the
  // device's two modes and one that finds no more, and an unknown device takes just that last one.
  // Having no camera is an answer of 0, while having no microphone is a refusal. Unmuting an
  // application that isn't muted, or stopping a recording with both push flags false, succeeds
  // without an SDK call.
  const Case kCases[] = {
      {"role 3", nothing, &lumeth::MediaWrap::SetUserRole, R"({"userRole": 3})", nullptr,
       "SetUserRole", 0},
      {"role 2", nothing, &lumeth::MediaWrap::SetUserRole, R"({"userRole": 2})", R"({"ret":true})",
       "SetUserRole", 1},
      {"role as text", nothing, &lumeth::MediaWrap::SetUserRole, R"({"userRole": "2"})", nullptr,
       "SetUserRole", 0},
      {"app id", nothing, &lumeth::MediaWrap::SetAppId, R"({"appId": "it's \"a\""})",
       R"({"ret":true})", "SetAppId", 1},
      {"app id of another type", nothing, &lumeth::MediaWrap::SetAppId, R"({"appId": 5})", nullptr,
       "SetAppId", 0},
      {"not JSON", nothing, &lumeth::MediaWrap::SetUserName, "userName", nullptr, "SetUserName", 0},
      {"two speakers", two_speakers_no_camera, &lumeth::MediaWrap::GetSpeakerDeviceCount, "",
       R"({"ret":true})", "GetSpeakerDeviceCount", 1},
      {"no microphone", two_speakers_no_camera, &lumeth::MediaWrap::GetMicrophoneDeviceCount, "",
       nullptr, "GetMicrophoneCount", 1},
      {"no camera", two_speakers_no_camera, &lumeth::MediaWrap::GetCameraDeviceCount, "",
       R"({"ret":0})", "GetCameraDeviceCount", 1},
      {"two cameras", two_cameras, &lumeth::MediaWrap::GetCameraDeviceCount, "", R"({"ret":2})",
       "GetCameraDeviceCount", 1},
      {"no camera listed", two_speakers_no_camera, &lumeth::MediaWrap::GetCameraDevice, "", "null",
       "GetCameraDevice", 0},
      {"two cameras listed", two_cameras, &lumeth::MediaWrap::GetCameraDevice, "",
       R"({"cam-1":{"bDefault":true,"deviceID":"cam-1","deviceName":"name of cam-1"},
           "cam-2":{"bDefault":false,"deviceID":"cam-2","deviceName":"name of cam-2"}})",
       "GetCameraDevice", 2},
      {"a camera whose record fails is left out",
       [two_cameras] {
         two_cameras();
         // Armed after the devices are set, for one read only: cam-1 fails and is left out, and
         // cam-2 is still read, which makes two calls.
         script::FailNext(script::Failure::kDeviceRead, 1);
       },
       &lumeth::MediaWrap::GetCameraDevice, "",
       R"({"cam-2":{"bDefault":false,"deviceID":"cam-2","deviceName":"name of cam-2"}})",
       "GetCameraDevice", 2},
      {"resolutions", two_cameras, &lumeth::MediaWrap::GetCameraSupportedResolution,
       R"({"deviceId": "cam-1"})",
       R"([{"frameRate":30,"height":480,"width":640},{"frameRate":25,"height":720,"width":1280}])",
       "GetCameraSupportedResolution", 3},
      {"no resolution", two_cameras, &lumeth::MediaWrap::GetCameraSupportedResolution,
       R"({"deviceId": "nobody"})", "null", "GetCameraSupportedResolution", 1},
      {"volume", nothing, &lumeth::MediaWrap::GetSpeakerVolume, "",
       R"({"muted":false,"volume":50})", "GetSpeakerVolume", 1},
      {"failing volume read",
       [] { script::FailNext(script::Failure::kVolumeRead, 1); },
       &lumeth::MediaWrap::GetCurrentAppSessionVolume, "", nullptr, "GetCurrentAppSessionVolume",
       1},
      {"volume of another type", nothing, &lumeth::MediaWrap::SetSpeakerVolume,
       R"({"muted": false, "volume": "10"})", nullptr, "SetSpeakerVolume", 0},
      {"application already unmuted", nothing, &lumeth::MediaWrap::SetApplicationMute,
       R"({"muted": false})", R"({"ret":true})", "SetCurrentAppSessionVolume", 0},
      {"application muted", nothing, &lumeth::MediaWrap::SetApplicationMute, R"({"muted": true})",
       R"({"ret":true})", "SetCurrentAppSessionVolume", 1},
      {"fake devices on", nothing, &lumeth::MediaWrap::EnableFakeDevice, R"({"v": true})",
       R"({"ret":true})", "EnableFakeDevice", 1},
      {"media file that is no YUV4MPEG2", nothing, &lumeth::MediaWrap::GetOverlayFileInfoEx,
       R"({"fileName": "/nonexistent", "savedPath": "/tmp/x", "startTime": 1})",
       R"({"fInfo":{"audio_tracks":0,"duration":0.0,"subtitle_tracks":0,"video_height":0,
           "video_tracks":0,"video_width":0},"ret":-1})",
       "GetOverlayFileInfoEx", 1},
      {"recording stop without push", nothing, &lumeth::MediaWrap::SendRecordingMsg,
       R"({"cmd": "stop", "liveId": "l1", "bPushRtmp": false, "bPushAllRtmp": false,
           "rtmpAddr": "rtmp://h/a"})",
       R"({"ret":true})", "SendRtmpRecordingMsg", 0},
      {"recording command end", nothing, &lumeth::MediaWrap::SendRecordingMsg,
       R"({"cmd": "end", "liveId": "l1", "bPushRtmp": true, "bPushAllRtmp": false,
           "rtmpAddr": "rtmp://h/a"})",
       nullptr, "SendRtmpRecordingMsg", 0},
      {"recording flag of another type", nothing, &lumeth::MediaWrap::SendRecordingMsg,
       R"({"cmd": "start", "liveId": "l1", "bPushRtmp": "yes", "bPushAllRtmp": false,
           "rtmpAddr": "rtmp://h/a"})",
       nullptr, "SendRtmpRecordingMsg", 0},
  };
  lumeth::MediaWrap::GetInstance().initMediaService();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The rows share one running service, so the devices are put back first; a row's own script
    // may then replace them.
    script::SetDevices(script::DefaultDevices());
    c.script();
    // Taken after the script and just before the call, so that only the page method's own SDK
    // calls are counted.
    const size_t before = SdkCalls(c.sdk_operation).size();
    auto answer = Call(c.method, c.params);
    if (c.answer) {
      EXPECT_TRUE(answer.success) << answer.code;
      EXPECT_EQ(Parsed(answer.text), Parsed(c.answer)) << answer.text;
    } else {
      EXPECT_FALSE(answer.success);
      EXPECT_EQ(answer.code, 3);
      // A refusal is code 3 with no text, whether the parameters were bad or the SDK call failed.
      EXPECT_EQ(answer.text, "");
    }
    EXPECT_EQ(SdkCalls(c.sdk_operation).size() - before, c.sdk_calls);
  }
}

TEST_F(MediaWrapTest, RecordingMessagesAndDeviceChangesBecomeEvents) {
  lumeth::MediaWrap::GetInstance().initMediaService();
  EXPECT_TRUE(Call(&lumeth::MediaWrap::SetConfId, R"({"confId": "c9"})").success);
  // An empty confId uses the kept one.
  EXPECT_TRUE(Call(&lumeth::MediaWrap::SendRecordingMsg,
                   R"({"cmd": "start", "liveId": "l1", "bPushRtmp": true, "bPushAllRtmp": true,
                       "rtmpAddr": "rtmp://h/a?key=s", "confId": ""})")
                  .success);
  EXPECT_TRUE(Call(&lumeth::MediaWrap::SendRecordingMsg,
                   R"({"cmd": "pause", "liveId": "l2", "bPushRtmp": true, "bPushAllRtmp": false,
                       "rtmpAddr": "rtmp://h/a", "classType": 1})")
                  .success);
  // The events are waited for, not expected to be there when the page calls return.
  ASSERT_TRUE(events_.WaitForEvents(2));
  auto sent = SdkCalls("SendRtmpRecordingMsg");
  ASSERT_EQ(sent.size(), 2u);
  // The first message had an empty confId, so it carries the kept "c9"; "start" goes out as
  // command 0.
  EXPECT_NE(sent[0].arguments.find("command=0 confId=c9 liveId=l1 pushAll=true"),
            std::string::npos)
      << sent[0].arguments;
  // The second message has no confId at all, and then its liveId "l2" stands in, not the kept
  // "c9"; "pause" goes out as command 2.
  EXPECT_NE(sent[1].arguments.find("command=2 confId=l2 liveId=l2"), std::string::npos);
  // The page's classType travels as the SDK's user value and comes back in the event's data, which
  // is checked below.
  EXPECT_NE(sent[1].arguments.find("userValue=1"), std::string::npos);
  auto events = events_.events();
  EXPECT_EQ(Parsed(events[0].event)["event_name"], "recordingMsg");
  EXPECT_EQ(Parsed(events[0].data), Parsed(R"({"classType":0,"cmd":0,"errorcode":0,
                                               "streamId":"l1"})"));
  EXPECT_EQ(Parsed(events[1].data)["classType"], 1);

  // Removing a device from the simulated SDK must bring a third event without any page call.
  ASSERT_TRUE(script::RemoveDevice("camera-0"));
  ASSERT_TRUE(events_.WaitForEvents(3));
  events = events_.events();
  EXPECT_EQ(Parsed(events[2].event)["event_name"], "deviceStateChanged");
  const Json::Value removed = Parsed(events[2].data);
  // Type and state are sent as text, not as numbers.
  EXPECT_EQ(removed["deviceType"], "1");
  EXPECT_EQ(removed["deviceState"], "1");
  EXPECT_EQ(removed["deviceID"], "camera-0");
  EXPECT_EQ(removed["bDefault"], true);

  // The SDK's log is in the configured folder, its URLs redacted, and the
  // host was told of the folder.
  EXPECT_EQ(host_.api().third_log_dirs(), std::vector<std::string>{folder_.path() + "/log/"});
  // The first recording address carried "key=s", so finding that text in any log line would mean
  // an address was logged whole.
  bool logged_key = false;
  for (const auto& line : host_.api().log_lines())
    logged_key = logged_key || line.text.find("key=s") != std::string::npos;
  EXPECT_FALSE(logged_key);

  EXPECT_TRUE(Call(&lumeth::MediaWrap::UnInitMediaSdk, "").success);
  // Once the service is shut down, page methods are refused as they were before it started.
  EXPECT_FALSE(Call(&lumeth::MediaWrap::GetSDKVersion, "").success);
}

}  // namespace
