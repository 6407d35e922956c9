// The RTC capturers through the real libLumeth.so on the simulated SDK in
// stepped frame mode: the manager's table and shared capturer, the
// per-capturer operations, the wrap's answers, events and snapshots, and the
// frame path to the page, the SDK and a player. No display here: screen
// capturers go on without a window.
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <set>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/media_sdk/vantor_media_sdk.h"
#include "platform/os/folders.h"
#include "platform/test_pattern/test_pattern.h"
#include "plugins/lumeth/tests/capture_test_fixture.h"
#include "plugins/lumeth/tests/lumeth_plugin_fixture.h"
#include "testing/support/exported_symbols.h"
#include "platform/base/json.h"
#include "testing/support/wait_until.h"

namespace {

namespace script = platform::media_sdk::script;
namespace pattern = platform::test_pattern;

// Shared helpers for the RTC capturer tests: building parameters, counting what reached the
// simulated SDK, and naming the capturer that frames or events are injected into.
class RtcCaptureTest : public CaptureTestFixture {
 protected:
  Json::Value Create(const std::string& params) { return CreateWith("CreateRtcCapture", params); }
  // The JSON object is left open on purpose, so the caller must close it: Table(101) + "}" is a
  // whole call, and further members can be put in before the brace. classType 1 picks an entry of
  // the table by id, where 0 means the shared capturer.
  std::string Table(int id) { return R"({"classType": 1, "id": )" + std::to_string(id); }

  // Counts over the whole call log, not since the last look. A test that cares about one step has
  // to take the count before it and compare the difference.
  size_t CountCalls(const std::string& operation) {
    size_t count = 0;
    for (const script::Call& call : script::Calls())
      count += call.operation == operation;
    return count;
  }
  std::vector<std::string> ArgumentsOf(const std::string& operation) {
    std::vector<std::string> found;
    for (const script::Call& call : script::Calls()) {
      if (call.operation == operation)
        found.push_back(call.arguments);
    }
    return found;
  }
  // The index picks one RTC capturer among those the simulated SDK made; 0 fits the tests that
  // inject into the first one they create.
  static script::Target Capture(int index = 0) {
    return {script::ObjectKind::kRtcCapture, index, ""};
  }
  // Takes the default list and drops only the cameras, so that a failed creation is due to the
  // missing camera and not to some other missing device.
  static std::vector<script::Device> WithoutCameras() {
    std::vector<script::Device> devices;
    for (const script::Device& device : script::DefaultDevices()) {
      if (device.type != VantorMediaSdk::DEVICE_CAMERA)
        devices.push_back(device);
    }
    return devices;
  }
};

// The face-effects interface is header-only: neither library exports it.
TEST(LumethAndWystanExports, OnlyTheirEntryPoints) {
  const std::string bin = platform::os::GetProgramFolder();
  // The sets are compared whole, so one more exported symbol fails the test just as a missing one
  // does.
  EXPECT_EQ(zarn_testing::ExportedSymbols(bin + "/libLumeth.so"),
            (std::set<std::string>{"GetIExtension", "SetAudioData", "SetVideoData"}));
  EXPECT_EQ(zarn_testing::ExportedSymbols(bin + "/libWystan.so"),
            std::set<std::string>{"GetSensemeEngine"});
}

// The steps build on each other. Table ids run on from 101 to 106 and are never given out twice,
// so a creation added or removed here shifts each id expected after it.
TEST_F(RtcCaptureTest, SharedCapturerAndTableIds) {
  Start();
  // classType 0 twice: one shared capturer, the empty success both times.
  EXPECT_TRUE(Call("CreateRtcCapture", R"({"classType": 0})").success);
  EXPECT_EQ(Call("CreateRtcCapture", R"({"classType": 0})").text, "");
  EXPECT_EQ(script::CountObjects(script::ObjectKind::kRtcCapture), 1);
  // Destroying the shared capturer must also let go of its place, or the next creation would find
  // the old one and make no new SDK object.
  EXPECT_TRUE(Call("CaptureDestroy", R"({"classType": 0})").success);
  EXPECT_EQ(script::CountObjects(script::ObjectKind::kRtcCapture), 0);
  EXPECT_TRUE(Call("CreateRtcCapture", R"({"classType": 0})").success);
  EXPECT_EQ(script::CountObjects(script::ObjectKind::kRtcCapture), 1);

  // The same renderid twice: the same answer, one SDK object, and the user
  // role set both times.
  const size_t roles = CountCalls("SetUserRole");
  const Json::Value first = Create(R"({"classType": 1, "source": "camera", "renderid": "t1"})");
  EXPECT_EQ(first["id"], 101);
  EXPECT_EQ(first["ret"], 0);
  const zarn_testing::RecordedAnswer again =
      Call("CreateRtcCapture", R"({"classType": 1, "source": "camera", "renderid": "t1"})");
  EXPECT_EQ(again.text, "{\n\t\"id\" : 101,\n\t\"ret\" : 0\n}\n");
  // The two objects are the shared capturer and 101; the repeated call added none.
  EXPECT_EQ(script::CountObjects(script::ObjectKind::kRtcCapture), 2);
  // One role call comes from the real creation and one from the repeat, which sets the role
  // although it makes no capturer.
  EXPECT_EQ(CountCalls("SetUserRole"), roles + 2);

  // A failed creation consumes its id.
  script::FailNext(script::Failure::kCreateRtcCapture, 1);
  // Only the next creation is made to fail. The answer still carries the id, so code and text have
  // to be checked separately.
  const Json::Value failed = Create(R"({"classType": 1, "source": "camera", "renderid": "t2"})");
  EXPECT_EQ(last_code_, -1);
  EXPECT_EQ(failed["id"], 102);
  // An unknown source uses up an id too, but leaves no SDK object behind, as the count of 4 below
  // shows.
  EXPECT_EQ(Create(R"({"classType": 1, "source": "moon", "renderid": "t2"})")["id"], 103);

  // screenWithCamera: camera_id = id + 1; CaptureDestroy with "id" alone
  // leaves the camera running.
  const Json::Value both =
      Create(R"({"classType": 1, "source": "screenWithCamera", "renderid": "s1"})");
  EXPECT_EQ(both["id"], 104);
  EXPECT_EQ(both["camera_id"], 105);
  // Four objects: the shared capturer, 101, the screen 104 and its camera 105.
  EXPECT_EQ(script::CountObjects(script::ObjectKind::kRtcCapture), 4);
  EXPECT_TRUE(Logged("no display: the capturer has no window"));
  EXPECT_TRUE(Call("CaptureDestroy", Table(104) + "}").success);
  EXPECT_EQ(script::CountObjects(script::ObjectKind::kRtcCapture), 3);
  // 104 is already gone at this point, so the count falls from 3 to 2 through the camera alone. A
  // destroy of an id that no longer exists still answers success.
  EXPECT_TRUE(Call("CaptureDestroy", Table(104) + R"(, "camera_id": 105})").success);
  EXPECT_EQ(script::CountObjects(script::ObjectKind::kRtcCapture), 2);

  // A non-number id destroys nothing and answers success.
  EXPECT_TRUE(Call("CaptureDestroy", R"({"classType": 1, "id": "101"})").success);
  // The text "101" would name a running capturer if it were converted to a number; the unchanged
  // count shows that it is not.
  EXPECT_EQ(script::CountObjects(script::ObjectKind::kRtcCapture), 2);

  // Refused calls with their exact texts. Some texts echo the parameters as they were sent, spaces
  // included, so a change to the params column has to be made in the text column too.
  struct Case {
    const char* method;
    const char* params;
    int code;
    const char* text;
  } const kBad[] = {
      {"CreateRtcCapture", "{}", 2, "[RtcCaptureManager::CreateCapturer],param error:classType:{}"},
      {"CreateRtcCapture", R"({"classType": 1, "source": 1})", 2,
       "[RtcCaptureManager::CreateCapturer],param error:parram:{\"classType\": 1, \"source\": 1}"},
      {"CaptureDestroy", R"({"classType": "1"})", 2,
       "[MediaStreamEngine::OnCallMethod_DestroyLiveCapture] error"},
      {"SetCaptureRenderID", R"({"classType": 1, "id": 7, "renderid": "x"})", 2,
       "[RtcCaptureManager::SetCaptureRenderId] capture not found"},
      {"SetCaptureRenderID", R"({"classType": 1})", 2,
       "[RtcCaptureManager::SetCaptureRenderId] param error"},
  };
  for (const Case& c : kBad) {
    SCOPED_TRACE(c.params);
    const zarn_testing::RecordedAnswer answer = Call(c.method, c.params);
    EXPECT_EQ(answer.code, c.code);
    EXPECT_EQ(answer.text, c.text);
  }

  // A renamed capturer's answer moves with its renderid.
  EXPECT_TRUE(Call("SetCaptureRenderID", Table(101) + R"(, "renderid": "t9"})").success);
  // Asking for the new renderid finds the old capturer and creates nothing, which is why the id is
  // 101 again.
  EXPECT_EQ(Create(R"({"classType": 1, "source": "camera", "renderid": "t9"})")["id"], 101);
  EXPECT_TRUE(Call("CaptureDestroy", Table(101) + "}").success);
  // With 101 destroyed, the stored answer for t9 must be gone as well. A leftover would hand the
  // page the id of a dead capturer; instead a new one is made under 106.
  EXPECT_EQ(Create(R"({"classType": 1, "source": "camera", "renderid": "t9"})")["id"], 106);
  EXPECT_TRUE(Call("DestroyEngine", "").success);
  // The shared capturer was still alive before this, so the engine's destruction has to clear it
  // along with the table.
  EXPECT_EQ(script::CountObjects(script::ObjectKind::kRtcCapture), 0);
}

// Covers which devices a creation selects, and what is left in the table when there is no camera
// to open.
TEST_F(RtcCaptureTest, DevicesAndMissingCamera) {
  Start();
  // With setdevice false neither device is selected. The next creation leaves the member out,
  // which counts as true and brings one call for each device.
  ASSERT_EQ(
      Create(R"({"classType": 1, "source": "camera", "renderid": "t1", "setdevice": false})")["id"],
      101);
  EXPECT_EQ(CountCalls("SetCameraDevice"), 0u);
  EXPECT_EQ(CountCalls("SetMicrophoneDevice"), 0u);
  ASSERT_EQ(Create(R"({"classType": 1, "source": "camera", "renderid": "t2"})")["id"], 102);
  EXPECT_EQ(CountCalls("SetCameraDevice"), 1u);
  EXPECT_EQ(CountCalls("SetMicrophoneDevice"), 1u);

  // Takes effect for creations from here on; 101 and 102 were made while a camera was present.
  script::SetDevices(WithoutCameras());
  const zarn_testing::RecordedAnswer none =
      Call("CreateRtcCapture", R"({"classType": 1, "source": "camera", "renderid": "t3"})");
  EXPECT_EQ(none.code, -1);
  EXPECT_EQ(none.text, "{\n\t\"id\" : 103,\n\t\"ret\" : -1\n}\n");
  // The id stays as an entry without a capturer.
  EXPECT_EQ(Call("StartPreview", Table(103) + "}").code, -1);
  // The screen part is enough for ret 0. The camera still gets its id, 105, although no capturer
  // could be made for it.
  const Json::Value both =
      Create(R"({"classType": 1, "source": "screenWithCamera", "renderid": "s1"})");
  EXPECT_EQ(both["ret"], 0);
  EXPECT_EQ(both["camera_id"], 105);
  // The answer is -1 and not 2: the entry for 105 exists but is empty, which is a different case
  // from an id the table does not know.
  EXPECT_EQ(Call("MuteLocalAudio", Table(105) + R"(, "mute": true})").code, -1);
}

// Runs each operation against the four states a call can meet: no shared capturer, an id not in
// the table, an entry without a capturer, and a working capturer.
TEST_F(RtcCaptureTest, OperationsFindTheirCapturer) {
  Start();
  ASSERT_EQ(Create(R"({"classType": 1, "source": "camera", "renderid": "t1"})")["id"], 101);
  // The cameras are taken away between the two creations so that 102 becomes an entry without a
  // capturer, while 101 works.
  script::SetDevices(WithoutCameras());
  ASSERT_EQ(Create(R"({"classType": 1, "source": "camera", "renderid": "t2"})")["id"], 102);
  const std::string k = Table(101);
  const std::string missing = Table(999);
  const std::string no_capturer = Table(102);
  const std::string shared = R"({"classType": 0)";
  // One byte more than the 4096 allowed for side information.
  const std::string long_text(4097, 's');
  // The rows run in order on the same capturers and some depend on earlier ones.
  // IsRealTimeAudioMute answers failure 3 until SetRealTimeAudioMute has run, and then true, so
  // these three rows must keep their order.
  struct Case {
    const char* method;
    std::string params;
    int code;  // 0 for a success
    std::string text;
    const char* sdk_call;  // reached, or "" for none
  } const kCases[] = {
      // No shared capturer yet: success with the empty text, or -1.
      {"StartPreview", shared + "}", 0, "", ""},
      {"SetPreviewPos", shared + R"(, "x": 0, "y": 0, "width": 1, "height": 1})", -1, "", ""},
      {"SetAudioSpeakerCapture", shared + R"(, "bMixSpeaker": true, "deviceID": "d"})", -1, "",
       ""},
      {"SetRTCPreViewMirror", shared + R"(, "isMirror": true})", 2,
       "[RtcCaptureManager::SetPreViewMirror] param error", ""},
      {"RtcCaptureAddWaterMark", shared + R"(, "waterMark": true})", 0, "", ""},
      // Not in the table, and the odd texts.
      {"StartPreview", missing + "}", 2,
       "[RtcCaptureManager::CapturePreviewStart]] capture not found", ""},
      {"StopPreview", missing + "}", 2,
       "[RtcCaptureManager::CaptruePreviewStop] capture not found", ""},
      {"SetCaptureStreamId", missing + R"(, "streamid": "s"})", 2,
       "[RtcCaptureManager::SetCapturePushUrls] url paramters: error", ""},
      {"MuteLocalVideo", missing + R"(, "mute": true})", 2,
       "[RtcCaptureManager::SetCaptureMuteLocalVideo] capture not found", ""},
      {"StartPush", R"({"classType": 1})", 2,
       "[RtcCaptureManager::CapturePushStart] capture not found", ""},
      // An entry without a capturer.
      {"StartPush", no_capturer + "}", -1, "", ""},
      {"RtcCaptureAddWaterMark", no_capturer + R"(, "waterMark": true})", -1, "", ""},
      // Parameter errors.
      {"SetBitRate", k + R"(, "bps": "9"})", 2, "[RtcCaptureManager::SetCaptureBitrate] param error",
       ""},
      {"SetMirrorMode", k + R"(, "mode": 4})", 2,
       "[RtcCaptureManager::SetCaptureMirror] param mode error", ""},
      {"SetMirrorMode", k + R"(, "mode": -1})", 2,
       "[RtcCaptureManager::SetCaptureMirror] param mode error", ""},
      {"SetRTCPreViewMirror", k + R"(, "isMirror": 1})", 2, k + R"(, "isMirror": 1})", ""},
      {"SetHumanBeautifulParam", k + R"(, "paramIndex": "1", "paramValue": 2})", 2,
       "[RtcCaptureManager::SetHumanBeautifulParam] param error", ""},
      {"SnapShot", k + R"(, "quality": 70, "file_name": "../x.jpg"})", 2,
       "[RtcCaptureManager::CaptureSnapShot] param error", ""},
      {"SnapShot", k + R"(, "quality": 70, "file_name": ".."})", 2,
       "[RtcCaptureManager::CaptureSnapShot] param error", ""},
      // Found: the wrap answers and reaches the SDK.
      {"StartPreview", k + "}", 0, "{\n\t\"ret\" : true\n}\n", "StartPreview"},
      {"SetMirrorMode", k + R"(, "mode": 3})", 0, "{\n\t\"ret\" : true\n}\n", "SetMirrorMode"},
      {"SetBitRate", k + R"(, "bps": 900000})", 0, "{\n\t\"ret\" : true\n}\n", "SetVideoBitrate"},
      {"IsRealTimeAudioMute", k + "}", 3, "", "IsRealTimeAudioMute"},
      {"SetRealTimeAudioMute", k + R"(, "mute": true})", 0, "{\n\t\"ret\" : true\n}\n",
       "SetRealTimeAudioMute"},
      {"IsRealTimeAudioMute", k + "}", 0, "{\n\t\"ret\" : true\n}\n", "IsRealTimeAudioMute"},
      {"IsLocalVideoMuted", k + "}", 0, "{\n\t\"ret\" : false\n}\n", "IsLocalVideoMuted"},
      {"SetHumanDetectors", k + R"(, "handMask": 3})", 0, "{\n\t\"ret\" : true\n}\n", ""},
      {"SetHumanDetectors", k + R"(, "handMask": 512})", 0, "{\n\t\"ret\" : true\n}\n",
       "SetHumanDetectorMask"},
      {"SetDegradationPreference", k + R"(, "mode": 2})", 0, "{\n\t\"ret\" : true\n}\n", ""},
      {"SetHumanBeautifulParam", k + R"(, "paramIndex": 1, "paramValue": 0.5})", 0,
       "{\n\t\"ret\" : true\n}\n", "SetBeautyParam"},
      {"SendMediaSideInfo", k + R"(, "text": ")" + long_text + "\"}", 2,
       "[RtcCaptureWrap::SendMediaSideInfo] send info failed, maybe text's length is too long, "
       "the max length is 4096 bytes",
       "SendMediaSideInfo"},
      {"RtcCaptureAddWaterMark", k + R"(, "waterMark": true})", 0, "", ""},
      {"SetRtcCaptureSpeaker", R"({"id": 101, "device_id": "d", "speaker": true})", 0, "",
       "SetSpeakerCapture"},
      {"RtcShareLiveCaptureData", R"({"id": -1, "shareId": 5})", 2,
       "[RtcCaptureManager::StartShareSourceWith] capture not found", ""},
      {"RtcShareLiveCaptureData", R"([1])", 2,
       "[RtcCaptureManager::StartShareSourceWith] param error", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.params.substr(0, 100));
    // The count is taken anew for each row because several rows reach the same SDK call. For a row
    // with an empty sdk_call no count is compared.
    const size_t before = c.sdk_call[0] ? CountCalls(c.sdk_call) : 0;
    const zarn_testing::RecordedAnswer answer = Call(c.method, c.params);
    // A success is folded to 0 here, so the code column needs no separate flag.
    EXPECT_EQ(answer.success ? 0 : answer.code, c.code);
    EXPECT_EQ(answer.text, c.text);
    if (c.sdk_call[0]) {
      EXPECT_EQ(CountCalls(c.sdk_call), before + 1);
    }
  }
  // GetHumanBeautifulParams: "ret" and the six floats.
  Json::Value params;
  ASSERT_TRUE(platform::base::ParseJson(Call("GetHumanBeautifulParams", k + "}").text, &params));
  EXPECT_EQ(params.size(), 7u);
  // The 0.5 was set by the table's SetHumanBeautifulParam row with paramIndex 1; removing that row
  // would break this check.
  EXPECT_DOUBLE_EQ(params["beautifulSmooth"].asDouble(), 0.5);
  EXPECT_TRUE(params.isMember("beautifulShrinkJaw"));

  // The shared capturer acts, and ignores "id"; after Destroy the wrap
  // answers failure 3.
  ASSERT_TRUE(Call("CreateRtcCapture", R"({"classType": 0})").success);
  EXPECT_EQ(Call("StartPreview", R"({"classType": 0, "id": 101})").text,
            "{\n\t\"ret\" : true\n}\n");
  EXPECT_TRUE(Call("SetRTCPreViewMirror", R"({"classType": 0, "isMirror": true})").success);

  // Sharing a live capturer's source into the shared capturer (id -1).
  const zarn_testing::RecordedAnswer live =
      Call("CreateLiveCapture", R"({"source": "screen", "renderid": "l1"})");
  Json::Value live_answer;
  ASSERT_TRUE(platform::base::ParseJson(live.text, &live_answer));
  // The live capturer's id is read from its answer and not written out, since it depends on how
  // many ids were given out before.
  const std::string share =
      R"({"id": -1, "shareId": )" + std::to_string(live_answer["id"].asInt()) + "}";
  EXPECT_TRUE(Call("RtcShareLiveCaptureData", share).success);
  // The count covers the whole log, so it also shows that the refused sharing calls in the table
  // reached no SDK.
  EXPECT_EQ(CountCalls("StartShareSource"), 1u);
  EXPECT_TRUE(Call("RtcShareLiveCaptureDataStop", share).success);
  EXPECT_EQ(CountCalls("StopShareSource"), 1u);
}

// Pins an answer pattern the pages see: one StopPush call is answered two times, first with the
// result and then with an empty success.
TEST_F(RtcCaptureTest, StopPushAnswersTwice) {
  Start();
  ASSERT_EQ(Create(R"({"classType": 1, "source": "camera", "renderid": "t1"})")["id"], 101);
  ASSERT_TRUE(Call("StartPush", Table(101) + "}").success);
  // Goes through the host's CallMethod because the callback it returns keeps the list of answers,
  // which is needed to see the second one and the order.
  const std::vector<zarn_testing::RecordedAnswer> answers =
      host_->CallMethod("StopPush", Table(101) + "}")->answers();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].text, "{\n\t\"ret\" : true\n}\n");
  EXPECT_TRUE(answers[1].success);
  EXPECT_EQ(answers[1].text, "");
  // The face-effects methods answer as the pages expect.
  EXPECT_EQ(Call("SetBeautifyParam", R"({"type": 3})").text,
            "[MediaStreamEngine::SetBeautifyParam] param error");
  EXPECT_TRUE(Call("SetBeautifyParam", R"({"type": 3, "value": 50})").success);
  EXPECT_TRUE(Call("EndSenseMe", "{}").success);
}

// Follows what a capturer sends to the page without being asked: events by code, the cyclic
// reports, and snapshots with their files.
TEST_F(RtcCaptureTest, EventsReportsAndSnapshots) {
  Start();
  ASSERT_EQ(Create(R"({"classType": 1, "source": "camera", "renderid": "t1"})")["id"], 101);
  ASSERT_TRUE(Call("SetCaptureStreamId", Table(101) + R"(, "streamid": "s1"})").success);
  // The conference id and the role reach the SDK.
  EXPECT_EQ(script::CurrentState().conf_id, "s1");
  EXPECT_EQ(script::CurrentState().user_role, 1);

  // Before StartPush only 1004 raises an event.
  ASSERT_TRUE(script::InjectCaptureEvent(Capture(), 2003, 0));
  // 2003 is injected before 1004, so if it raised an event before the push, that event would come
  // first and fail the checks on events[0].
  ASSERT_TRUE(script::InjectCaptureEvent(Capture(), 1004, 0));
  auto events = WaitForEvents("OnRtcCaptureEvent", 1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["errorcode"], "1004");
  EXPECT_EQ(events[0]["streamid"], "s1");
  EXPECT_EQ(events[0]["id"], 101);
  EXPECT_EQ(events[0]["classType"], 1);

  // The first statistics after each StartPush are swallowed.
  ASSERT_TRUE(Call("StartPush", Table(101) + "}").success);
  VantorMediaSdk::PushStatistics record{};
  record.networkState = 7;
  record.videonetworksendrate = 0.0005f;
  record.cpuAppUsage = 0.0005f;
  // This record must not show up. The volume injected after it is the first report to arrive,
  // which proves that the record was dropped and not merely late.
  ASSERT_TRUE(script::InjectPushStatistics(Capture(), record));
  ASSERT_TRUE(script::InjectVolume(Capture(), 33));
  auto volumes = WaitForEvents("rtcCaptureCycleDataReport", 1);
  ASSERT_EQ(volumes.size(), 1u);
  EXPECT_EQ(volumes[0]["volum"], "33");
  // State 2 is passed on unchanged, while 7 is reported as -1. Both are injected so that the
  // mapping is seen to touch only the second.
  record.networkState = 2;
  ASSERT_TRUE(script::InjectPushStatistics(Capture(), record));
  record.networkState = 7;
  ASSERT_TRUE(script::InjectPushStatistics(Capture(), record));
  // Three reports in all: the volume from before is still at index 0, so the two statistics are at
  // 1 and 2.
  auto reports = WaitForEvents("rtcCaptureCycleDataReport", 3);
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[1]["networkstate"], 2);
  EXPECT_EQ(reports[2]["networkstate"], -1);
  // The record held 0.0005 for the send rate, yet both rates must read as exactly 0. cpuAppUsage
  // was given the same number and keeps it; its tolerance covers the step from float to double.
  EXPECT_EQ(reports[2]["transBitRate"].asDouble(), 0.0);
  EXPECT_EQ(reports[2]["speed"].asDouble(), 0.0);
  EXPECT_NEAR(reports[2]["cpuAppUsage"].asDouble(), 0.0005, 1e-7);

  // Snapshot ids: -1 is a refusal, 0 and 5 are snapshots whose bytes are
  // written, byte for byte, without relying on a zero byte.
  const std::string folder = home_.path() + "/Desktop/VANTOR_Picture/";
  struct Shot {
    int id;
    int code;
    const char* name;
  } const kShots[] = {{-1, 3, "a.jpg"}, {0, 0, "b.jpg"}, {5, 0, "c.jpg"}};
  // Counts the snapshots that should have raised an event. It stays 0 for id -1 and becomes 1 for
  // id 0 and 2 for id 5, so an event from the refused one would make the sizes differ.
  size_t infos = 0;
  for (const Shot& shot : kShots) {
    SCOPED_TRACE(shot.id);
    // The bytes are the same for each shot, so it is the file name and the snapShotId that tell
    // one shot from the next.
    const std::string bytes = "JPEG" + std::string(300, 'x');  // no zero byte
    ASSERT_TRUE(script::ScriptSnapshot(Capture(), shot.id, bytes));
    const zarn_testing::RecordedAnswer answer =
        Call("SnapShot", Table(101) + R"(, "quality": 70, "file_name": ")" + shot.name + "\"}");
    EXPECT_EQ(answer.success ? 0 : answer.code, shot.code);
    if (shot.id < 0)
      continue;
    ++infos;
    const auto shots = WaitForEvents("rtcSnapShotInfo", infos);
    ASSERT_EQ(shots.size(), infos);
    EXPECT_EQ(shots.back()["snapShotId"], shot.id);
    EXPECT_EQ(shots.back()["text"], bytes);
    // The event goes out before the file is written, so the file may be read
    // while it is still being written: wait for all of it, bounded.
    std::string written;
    zarn_testing::WaitUntil([&] {
      return platform::base::ReadWholeFile(folder + shot.name, &written) && written == bytes;
    });
    EXPECT_EQ(written, bytes);
  }
  // Checked last, after the other two files are complete, to give a wrongly written file for the
  // refused snapshot time to appear.
  struct stat info;
  EXPECT_NE(stat((folder + "a.jpg").c_str(), &info), 0);
}

// Follows frames from one camera along two ways, to the page that shows the capturer under t1 and
// through the stream s1 to a player under p1.
TEST_F(RtcCaptureTest, FramesReachThePageTheStreamAndTheSink) {
  std::vector<script::Device> devices = script::DefaultDevices();
  std::string camera_id;
  for (script::Device& device : devices) {
    if (device.type == VantorMediaSdk::DEVICE_CAMERA) {
      // One resolution only, so the capturer has no choice and the frame size checked below is
      // known. It has to be in place before the capturer is created.
      device.resolutions = {{640, 360, 15}};
      camera_id = device.id;
    }
  }
  script::SetDevices(devices);
  Start();
  ASSERT_EQ(Create(R"({"classType": 1, "source": "camera", "renderid": "t1"})")["id"], 101);
  ASSERT_TRUE(Call("SetCaptureStreamId", Table(101) + R"(, "streamid": "s1"})").success);
  ASSERT_TRUE(Call("StartPreview", Table(101) + "}").success);
  ASSERT_TRUE(Call("StartPush", Table(101) + "}").success);
  const zarn_testing::RecordedAnswer player = Call(
      "CreateRtcPlayer",
      R"({"renderid": "p1", "pos": {"x": 0, "y": 0, "width": 320, "height": 240}})");
  // Players and capturers draw their ids from one sequence: the capturer took 101, so the player
  // gets 102.
  ASSERT_EQ(player.text, "{\n\t\"id\" : 102,\n\t\"ret\" : 0\n}\n");
  // The stream id must be the one given to the capturer, as it is what joins the player to the
  // pushed frames.
  ASSERT_TRUE(Call("SetPlayerStreamId", R"({"id": 102, "streamid": "s1", "confId": "s1"})").success);
  ASSERT_TRUE(Call("Play", R"({"id": 102, "streamId": "s1"})").success);

  // Two frames are delivered and both must reach the capturer's page; of the player only one is
  // required.
  ASSERT_EQ(script::DeliverFrames(Capture(), 2), 2);
  ASSERT_TRUE(host_->media().WaitForFrames("t1", 2));
  ASSERT_TRUE(host_->media().WaitForFrames("p1", 1));
  for (const char* path : {"t1", "p1"}) {
    SCOPED_TRACE(path);
    const zarn_testing::RecordedFrame frame = host_->media().frames(path).back();
    // The frame keeps the camera's size on both ways; the 320 by 240 given for the player is its
    // place on the page and does not scale the frame.
    EXPECT_EQ(frame.width, 640);
    EXPECT_EQ(frame.height, 360);
    // The width is passed as the stride too, so the recorded luma rows must lie back to back
    // without padding.
    const pattern::PatternReading reading =
        pattern::ReadI420(frame.y.data(), frame.width, frame.width, frame.height);
    // The pattern carries a hash of the device it came from, so a match shows that this camera's
    // picture arrived and not just some frame of the right size.
    ASSERT_TRUE(reading.found);
    EXPECT_EQ(reading.source_hash, pattern::SourceHash(camera_id));
  }
  EXPECT_EQ(host_->media().frames("t1").back().provider, "VM");
  EXPECT_EQ(host_->media().frames("t1").back().rotation, 0);

  // The page mirror reaches the page only.
  ASSERT_TRUE(Call("SetRTCPreViewMirror", Table(101) + R"(, "isMirror": true})").success);
  // Both counts are read before the next frame is delivered. Waiting for one more than these makes
  // sure that back() below is a frame taken after the mirror was switched on.
  const uint64_t page = host_->media().frame_count("t1");
  const uint64_t played = host_->media().frame_count("p1");
  ASSERT_EQ(script::DeliverFrames(Capture(), 1), 1);
  ASSERT_TRUE(host_->media().WaitForFrames("t1", page + 1));
  ASSERT_TRUE(host_->media().WaitForFrames("p1", played + 1));
  // The page's frame now carries rotation 361 where it was 0 before, and the player's stays 0, so
  // the mirror did not enter the stream.
  EXPECT_EQ(host_->media().frames("t1").back().rotation, 361);
  EXPECT_EQ(host_->media().frames("p1").back().rotation, 0);

  // Side information reaches the player's page.
  ASSERT_TRUE(Call("SendMediaSideInfo", Table(101) + R"(, "text": "hello"})").success);
  const auto side = WaitForEvents("OnRtcRecvMediaSideInfo", 1);
  ASSERT_EQ(side.size(), 1u);
  EXPECT_EQ(side[0]["text"], "hello");
  EXPECT_EQ(side[0]["errorcode"], 7002);

  // The engine is destroyed while preview, push and play are all still running, so it has to stop
  // and free them itself.
  EXPECT_TRUE(Call("DestroyEngine", "").success);
  EXPECT_EQ(script::CountObjects(script::ObjectKind::kRtcCapture), 0);
  EXPECT_EQ(script::CountObjects(script::ObjectKind::kRtcPlayer), 0);
}

// Destroys a capturer while frames, SDK callbacks and page calls are still coming in. What counts
// is that nothing hangs or crashes and that no SDK object is left at the end.
TEST_F(RtcCaptureTest, DestroysRaceFramesAndOperations) {
  Start();
  constexpr int kRounds = 10;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    // A new renderid for each round, because a repeated one could be answered from an existing
    // entry instead of creating a capturer.
    const Json::Value camera = Create(R"({"classType": 1, "source": "camera", "renderid": "r)" +
                                      std::to_string(round) + "\"}");
    ASSERT_TRUE(camera["id"].isInt());
    const std::string k = Table(camera["id"].asInt());
    Call("SetCaptureStreamId", k + R"(, "streamid": "race)" + std::to_string(round) + "\"}");
    Call("StartPreview", k + "}");
    Call("StartPush", k + "}");
    // Each round creates one RTC capturer, so the round number serves as its index.
    const script::Target target{script::ObjectKind::kRtcCapture, round, ""};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    // This loop has no limit of its own and ends only through stop, so stop must be set before the
    // threads are joined.
    threads.emplace_back([&] {
      while (!stop)
        script::DeliverFrames(target, 1, std::chrono::milliseconds(200));
    });
    // Results are ignored on purpose: the capturer may vanish between any two of these calls, and
    // either outcome is allowed.
    threads.emplace_back([&] {
      VantorMediaSdk::PushStatistics record{};
      for (int i = 0; i < 50 && !stop; ++i) {
        script::InjectCaptureEvent(target, 1004, 0);
        script::InjectPushStatistics(target, record);
        script::InjectVolume(target, i);
      }
    });
    // The calls are sent without looking at their answers, so that they are still being handled
    // when the destroy arrives. Whether they find the capturer is left open.
    threads.emplace_back([&] {
      for (int i = 0; i < 50 && !stop; ++i) {
        host_->CallMethod("RtcCaptureAddWaterMark", k + R"(, "waterMark": true})");
        host_->CallMethod("MuteStreamAudio", k + R"(, "mute": false})");
        host_->CallMethod("SetRTCPreViewMirror", k + R"(, "isMirror": true})");
      }
    });
    // The destroy is issued with all three threads running. From here to the join the checks are
    // EXPECT and not ASSERT: an early return would destroy joinable threads, which ends the
    // process.
    EXPECT_TRUE(Call("CaptureDestroy", k + "}").success);
    // Only the last round destroys the engine, since the earlier ones need it for the next
    // creation. It happens before stop is set, so it meets the same traffic.
    if (round == kRounds - 1) {
      EXPECT_TRUE(Call("DestroyEngine", "").success);
    }
    // Set only after the destroys, or the threads could have finished before there was anything to
    // race with. The join must stay inside the round because the threads use its local variables
    // by reference.
    stop = true;
    for (std::thread& thread : threads)
      thread.join();
  }
  EXPECT_EQ(script::CountObjects(script::ObjectKind::kRtcCapture), 0);
}

}  // namespace
