// The live capturers through the real libLumeth.so on the simulated SDK in
// stepped frame mode: creation and ids, the per-capturer operations, events,
// the frame path to the page and to a player, recordings, external frames and
// the sibling plug-in's exchange. No display here: screen capturers go on
// without a window.
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/media_sdk/vantor_media_sdk.h"
#include "platform/test_pattern/test_pattern.h"
#include "plugins/lumeth/live_capture_wrap.h"
#include "plugins/lumeth/tests/capture_test_fixture.h"
#include "plugins/lumeth/tests/lumeth_plugin_fixture.h"
#include "platform/base/json.h"

namespace {

namespace script = platform::media_sdk::script;
namespace pattern = platform::test_pattern;

// Adds short forms over the capture fixture for what the tests repeat: creating a capturer,
// opening its parameter text, reading back the SDK calls recorded so far and addressing one
// capturer of the simulated SDK.
class LiveCaptureTest : public CaptureTestFixture {
 protected:
  // Returns the answer as parsed JSON, so a test can index "id" or "ret" directly; the answer's
  // code is read from last_code_ afterwards, which the next creation replaces.
  Json::Value Create(const std::string& params) { return CreateWith("CreateLiveCapture", params); }
  // Leaves the object open on purpose: the caller adds "}" or further members first. Id(101) + "}"
  // gives {"id": 101}, and Id(101) + R"(, "mute": true})" gives {"id": 101, "mute": true}.
  std::string Id(int id) { return "{\"id\": " + std::to_string(id); }

  // Filters the simulated SDK's call log by exact operation name and keeps its order, so back() is
  // the latest match. The log adds up over a test, which is why callers compare against an earlier
  // count or know how many calls came before.
  std::vector<script::Call> CallsOf(const std::string& operation) {
    std::vector<script::Call> found;
    for (const script::Call& call : script::Calls()) {
      if (call.operation == operation)
        found.push_back(call);
    }
    return found;
  }
  // The index is the place in the order in which SDK capturers were created, from 0, and not the
  // plug-in's id. In SiblingExchange the capturer with id 103 is Capture(2), after a screen and
  // its camera.
  static script::Target Capture(int index = 0) {
    return {script::ObjectKind::kLiveCapture, index, ""};
  }
};

// Ids come from one rising counter that starts at 101. The whole test is one sequence: 101 made,
// 102 and 103 used up by failures, 104 and 105 for a screen with its camera, then 106, so adding
// or removing a creation shifts the numbers after it.
TEST_F(LiveCaptureTest, IdsAndLifecycle) {
  Start();
  EXPECT_EQ(Create(R"({"source": "camera", "renderid": "c1"})")["id"], 101);
  // The same renderid: the same answer, no second SDK object.
  const zarn_testing::RecordedAnswer again =
      Call("CreateLiveCapture", R"({"source": "camera", "renderid": "c1"})");
  // Compared as raw text and not parsed, so the order of the members, the tabs and the closing
  // newline are part of what the page is promised.
  EXPECT_EQ(again.text, "{\n\t\"id\" : 101,\n\t\"ret\" : 0\n}\n");
  EXPECT_EQ(script::CountObjects(script::ObjectKind::kLiveCapture), 1);

  // A failed creation consumes its id.
  script::FailNext(script::Failure::kCreateLiveCapture, 1);
  const Json::Value failed = Create(R"({"source": "camera", "renderid": "c2"})");
  EXPECT_EQ(last_code_, -1);
  EXPECT_EQ(failed["ret"], -1);
  EXPECT_EQ(failed["id"], 102);
  // An unknown source uses up an id as well. The renderid "c2" failed just before and gets a new
  // id here, which shows that a failed answer is not replayed the way the one for "c1" was.
  EXPECT_EQ(Create(R"({"source": "moon", "renderid": "c2"})")["id"], 103);
  EXPECT_EQ(last_code_, -1);

  // A screen with a camera: camera_id one above its id.
  const Json::Value both = Create(R"({"source": "screenWithCamera", "renderid": "s1"})");
  EXPECT_EQ(both["id"], 104);
  EXPECT_EQ(both["camera_id"], 105);
  EXPECT_EQ(both["ret"], 0);
  // Three objects: the camera 101 plus the screen 104 and its camera 105. The two failed creations
  // left none behind.
  EXPECT_EQ(script::CountObjects(script::ObjectKind::kLiveCapture), 3);
  // Only "id": the camera stays; with "camera_id" both go.
  EXPECT_TRUE(Call("DestroyLiveCapture", Id(104) + "}").success);
  EXPECT_EQ(script::CountObjects(script::ObjectKind::kLiveCapture), 2);
  // Id 104 is already gone by now. The call still succeeds and goes on to "camera_id", so a page
  // may repeat a destroy with both ids after a partial one.
  EXPECT_TRUE(Call("DestroyLiveCapture", R"({"id": 104, "camera_id": 105})").success);
  EXPECT_EQ(script::CountObjects(script::ObjectKind::kLiveCapture), 1);
  // An id that was not handed out counts as already destroyed and succeeds; a request with no id
  // at all is what gets the error text below.
  const zarn_testing::RecordedAnswer unknown = Call("DestroyLiveCapture", Id(999) + "}");
  EXPECT_TRUE(unknown.success);
  EXPECT_EQ(Call("DestroyLiveCapture", "{}").text,
            "[MediaStreamEngine::OnCallMethod_DestroyLiveCapture] id: error");

  // After its capturer is gone, a renderid makes a new one.
  EXPECT_TRUE(Call("DestroyLiveCapture", Id(101) + "}").success);
  EXPECT_EQ(script::CountObjects(script::ObjectKind::kLiveCapture), 0);
  // The answer remembered for "c1" went with its capturer, and the freed id is not handed out
  // again: the counter goes on to 106.
  EXPECT_EQ(Create(R"({"source": "camera", "renderid": "c1"})")["id"], 106);

  // A renamed capturer's answer moves with its renderid.
  EXPECT_TRUE(Call("SetLiveCaptureRenderId", Id(106) + R"(, "renderid": "c9"})").success);
  // Asking under the new name returns 106 again instead of making 107, so the rename carried the
  // remembered answer along with the capturer.
  EXPECT_EQ(Create(R"({"source": "camera", "renderid": "c9"})")["id"], 106);
  EXPECT_EQ(Call("SetLiveCaptureRenderId", Id(5) + R"(, "renderid": "x"})").text,
            "[LiveCaptureManager::SetCaptureRenderId] capture not found");
  // The source is a number instead of a string. The error text ends with the received parameters
  // exactly as sent, spaces included.
  EXPECT_EQ(Call("CreateLiveCapture", R"({"source": 1})").text,
            "[LiveCaptureManager::CreateCapturer],param error:parram:{\"source\": 1}");
}

TEST_F(LiveCaptureTest, WithoutACameraTheEntryHasNoCapturer) {
  // The device list is rebuilt from the defaults without the cameras, leaving the other kinds in
  // place, and is handed to the simulated SDK before Start.
  std::vector<script::Device> devices;
  for (const script::Device& device : script::DefaultDevices()) {
    if (device.type != VantorMediaSdk::DEVICE_CAMERA)
      devices.push_back(device);
  }
  script::SetDevices(devices);
  Start();
  const Json::Value answer = Create(R"({"source": "camera", "renderid": "c1"})");
  EXPECT_EQ(last_code_, -1);
  // The creation answers -1 and yet keeps the id: the plug-in has an entry for 101 although the
  // SDK has no object, as the count of 0 shows.
  EXPECT_EQ(answer["id"], 101);
  EXPECT_EQ(script::CountObjects(script::ObjectKind::kLiveCapture), 0);
  // The id stays, answering as an entry without a capturer.
  EXPECT_EQ(Call("LiveCaptureIsPreviewMute", Id(101) + "}").text, "{\n\t\"mute\" : true\n}\n");
  // What an entry without a capturer answers differs by operation: reading the preview mute gives
  // true, muting gives -1 and placing the preview gives 1. None of these is the code 2 that a
  // destroyed id gets at the end of this test.
  EXPECT_EQ(Call("SetCaptureMuteStreamAudio", Id(101) + R"(, "mute": true})").code, -1);
  EXPECT_EQ(Call("SetLiveCapturePreviewPos",
                 Id(101) + R"(, "x": 0, "y": 0, "width": 1, "height": 1})")
                .code,
            1);
  // A screen with a camera is made all the same; its camera entry has none.
  const Json::Value both = Create(R"({"source": "screenWithCamera", "renderid": "s1"})");
  // A missing camera does not fail the pair: ret is 0 because the screen 102 was made, and 103 is
  // kept for the camera. The mute call on 103 then answers -1, like the one on 101.
  EXPECT_EQ(both["ret"], 0);
  EXPECT_EQ(both["camera_id"], 103);
  EXPECT_EQ(Call("SetCaptureMuteLocalAudio", Id(103) + R"(, "mute": true})").code, -1);
  EXPECT_TRUE(Call("DestroyLiveCapture", Id(101) + "}").success);
  // Once the entry is destroyed the same read changes from an answer of true to code 2, which is
  // how a page can tell an empty entry from no entry.
  EXPECT_EQ(Call("LiveCaptureIsPreviewMute", Id(101) + "}").code, 2);
  // Without a display the screen goes on without a window, and says so.
  EXPECT_TRUE(Logged("no display"));
}

TEST_F(LiveCaptureTest, SetdeviceFalseSetsNoDevice) {
  Start();
  ASSERT_EQ(Create(R"({"source": "camera", "renderid": "c1", "setdevice": false})")["id"], 101);
  EXPECT_TRUE(CallsOf("SetVideoDevice").empty());
  EXPECT_TRUE(CallsOf("SetAudioDevice").empty());
  ASSERT_EQ(Create(R"({"source": "camera", "renderid": "c2"})")["id"], 102);
  // The counts run over the whole log, so 1 here means that the second capturer set its devices
  // once and the first one added nothing.
  EXPECT_EQ(CallsOf("SetVideoDevice").size(), 1u);
  EXPECT_EQ(CallsOf("SetAudioDevice").size(), 1u);
  // Media type 6 for a camera, 3 for a screen.
  ASSERT_EQ(Create(R"({"source": "screen", "renderid": "s1"})")["id"], 103);
  // The callback registrations come in order of creation, so types[0] and types[1] belong to the
  // two cameras and types[2] to the screen.
  std::vector<std::string> types;
  for (const script::Call& call : CallsOf("SetMediaCallBack"))
    types.push_back(call.arguments);
  ASSERT_EQ(types.size(), 3u);
  EXPECT_NE(types[0].find("6"), std::string::npos) << types[0];
  EXPECT_NE(types[2].find("3"), std::string::npos) << types[2];
}

// Runs a table of calls against one capturer, in order and without a reset between rows. Some rows
// depend on the row before: the stream is muted and reads as 1, then unmuted and reads as 0.
TEST_F(LiveCaptureTest, AnswersOfTheOperations) {
  Start();
  ASSERT_EQ(Create(R"({"source": "camera", "renderid": "c1"})")["id"], 101);
  // k opens the parameters for the capturer made above and u for an id that has no entry, so a row
  // shows at once which of the two it tries.
  const std::string k = Id(101);
  const std::string u = Id(999);
  // 4096 characters are already too long for an overlay file name and are refused before the SDK
  // is asked. Side information of 4097 does reach the SDK, and the error text then names 4096
  // bytes as the most it takes.
  std::string long_name(4096, 'n');
  std::string long_side(4097, 's');
  struct Case {
    const char* method;
    std::string params;
    bool success;
    int code;
    std::string text;
    const char* sdk_call;  // the SDK operation it reaches, or "" for none
  } const kCases[] = {
      {"LiveCapturePreviewStart", u + "}", false, 2,
       "[LiveCaptureManager::CapturePreviewStart]] capture not found", ""},
      {"LiveCapturePreviewStop", u + "}", false, 2,
       "[LiveCaptureManager::CaptruePreviewStop] capture not found", ""},
      {"SetLiveCaptureRecordPause", "{}", false, 2,
       "[LiveCaptureManager::SeteCaptureRecordPause] param error", ""},
      {"SetLiveCaptureRecordPause", k + R"(, "pause": true})", true, 0, "", "PauseRecord"},
      {"SetLiveCapturePushUrls", u + R"(, "url": []})", false, 2,
       "[LiveCaptureManager::SetCapturePushUrls] url paramters: error", ""},
      {"SetLiveCapturePushUrls", k + R"(, "url": ["rtmp://h/a", "", "rtmp://h/c"]})", false, 2,
       "[LiveCaptureManager::SetCapturePushUrls] url: empty", "AddPushUrl"},
      {"SetLiveCapturePushUrls", k + R"(, "url": [7]})", false, 2,
       "[LiveCaptureManager::SetCapturePushUrls] url: empty", ""},
      {"SetLiveCaptureMirror", k + R"(, "mode": -1})", false, 2,
       "[LiveCaptureManager::SetCaptureMirror] param mode error", ""},
      {"SetLiveCaptureMirror", k + R"(, "mode": 3})", true, 0, "", "SetMirror"},
      {"LiveCaptureRtcVideoLocation", k + R"(, "location": 4})", false, 2,
       "[LiveCaptureManager::SetRtcVideoLocation] param error", ""},
      {"SetLivePreViewMirror", u + R"(, "isMirror": true})", true, 0, "", ""},
      {"SetLivePreViewMirror", R"({"isMirror": 1})", false, 2, R"({"isMirror": 1})", ""},
      {"GetOverlayFileStatus", k + "}", false, -1, "", ""},
      {"AddOverlayFile", k + R"(, "fileName": ")" + long_name + "\"}", false, 2,
       "[LiveCaptureManager::AddOverlayFile] param error", ""},
      {"AddOverlayFile", k + R"(, "fileName": {}})", false, 2,
       "[LiveCaptureManager::AddOverlayFile] param error", ""},
      {"GetOverlayFiles", k + R"(, "fileIds": 1, "size": 0})", false, 2,
       "[LiveCaptureManager::GetOverlayFiles] param error", ""},
      {"GetOverlayFiles", k + R"(, "fileIds": 1, "size": 1025})", false, 2,
       "[LiveCaptureManager::GetOverlayFiles] param error", ""},
      // The SDK answers how many ids it wrote: none, with no overlay.
      {"GetOverlayFiles", k + R"(, "fileIds": 1, "size": 1024})", false, 0, "", "GetOverlayFiles"},
      {"SeekOverlayFile", k + R"(, "second": "x"})", false, 2,
       "[LiveCaptureManager::SeekOverlayFile] param error", ""},
      {"SeekOverlayFile", k + R"(, "second": 1.5})", false, 1, "", "SeekOverlayFile"},
      {"SendLiveCaptureMediaSideInfo", k + R"(, "text": ")" + long_side + "\"}", false, 2,
       "[LiveCaptureManager::SendCaptureMediaSideInfo] send info failed, maybe text's length is "
       "too long, the max length is 4096 bytes",
       "SendMediaSideInfo"},
      {"SetLiveCaptureHumanDetectors", k + R"(, "hand_mask": 1048576})", false, -1, "",
       "SetHumanDetectors"},
      {"SetLiveCaptureHumanDetectors", k + R"(, "hand_mask": 3})", false, -1, "", ""},
      {"SetLiveCaptureHumanBeautifulParam", k + R"(, "param_index": 6, "param_value": 1})", false,
       -1, "", ""},
      {"SetLiveCaptureHumanBeautifulParam", k + R"(, "param_index": 1, "param_value": true})",
       false, 2, "[LiveCaptureManager::SetHumanBeautifulParam] param error", ""},
      {"LiveCaptureSnapShot", k + R"(, "quality": 70, "file_name": "../x.jpg"})", false, 2,
       "[LiveCaptureManager::CaptureSnapShot] param error", ""},
      {"SetLiveCaptureRecordName", k + R"(, "name": "a/b"})", false, 2,
       "[LiveCaptureManager::SetCaptureRecordName] param error", ""},
      {"SetLiveCaptureRecordPath", R"({"path": "\\u002e\\u002e\\u002f"})", false, 2,
       "[LiveCaptureManager::SetCaptureRecordPath] param error", ""},
      {"SetLiveCaptureRecordPath", R"({"path": "\\u0061"})", false, 2,
       "[LiveCaptureManager::SetCaptureRecordPath] param error", ""},
      {"StartShareSourceWith", "{}", false, 1, "", ""},
      {"LiveCaptureStartShareSourceWith", k + R"(, "shareId": 101, "type": "rtc"})", false, 2,
       "[LiveCaptureManager::StartShareSourceWith] capture not found", ""},
      {"LiveCaptureStartShareSourceWith", k + R"(, "shareId": 7})", false, 2,
       "[LiveCaptureManager::StartShareSourceWith] capture not found", ""},
      {"GetLiveCaptureMicrophoneVolume", u + "}", false, 2,
       "[LiveCaptureManager::GetCaptureMicrophoneVolume] capture not found", ""},
      {"SetCaptureMuteStreamAudio", k + R"(, "mute": true})", false, 1, "", "MuteStreamAudio"},
      {"GetCaptureIsStreamAudioMuted", k + "}", false, 1, "", "IsStreamAudioMuted"},
      {"SetCaptureMuteStreamAudio", k + R"(, "mute": false})", false, 1, "", "MuteStreamAudio"},
      {"GetCaptureIsStreamAudioMuted", k + "}", false, 0, "", "IsStreamAudioMuted"},
      {"SetLiveCapturerBeacutiful", k + R"(, "beautiful_rate": 50})", true, 0, "", "SetBeautiful"},
      {"LiveCaptureAddWaterMark", k + R"(, "waterMark": false})", false, 0, "", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.params.substr(0, 120));
    // Operations such as AddPushUrl and MuteStreamAudio occur in more than one row or may have
    // been called earlier, so a row is checked by the growth of the count and not by its total. A
    // row with "" makes no statement about the SDK.
    const size_t before = c.sdk_call[0] ? CallsOf(c.sdk_call).size() : 0;
    const zarn_testing::RecordedAnswer answer = Call(c.method, c.params);
    EXPECT_EQ(answer.success, c.success);
    EXPECT_EQ(answer.code, c.code);
    EXPECT_EQ(answer.text, c.text);
    if (c.sdk_call[0]) {
      EXPECT_EQ(CallsOf(c.sdk_call).size(), before + 1);
    }
  }
  // URLs before the failing element stay added; the third was not.
  ASSERT_EQ(CallsOf("AddPushUrl").size(), 1u);
  EXPECT_NE(CallsOf("AddPushUrl")[0].arguments.find("rtmp://h/a"), std::string::npos);
  // 50 reaches the SDK as 50.0.
  EXPECT_NE(CallsOf("SetBeautiful")[0].arguments.find("50"), std::string::npos);
}

TEST_F(LiveCaptureTest, ValueAnswersDevicesAndVolumes) {
  Start();
  ASSERT_EQ(Create(R"({"source": "camera", "renderid": "c1"})")["id"], 101);
  const std::vector<script::Device> defaults = script::DefaultDevices();
  std::string camera_id, camera_name;
  // If the defaults hold several cameras the last one is kept; any of them would do, since the
  // answer is looked up by this id.
  for (const script::Device& device : defaults) {
    if (device.type == VantorMediaSdk::DEVICE_CAMERA) {
      camera_id = device.id;
      camera_name = device.name;
    }
  }
  Json::Value cameras;
  ASSERT_TRUE(platform::base::ParseJson(Call("GetLiveCaptureVideoDevice", "{}").text, &cameras));
  // The answer is one object that maps a device id to its display name, not a list of devices.
  EXPECT_EQ(cameras[camera_id], camera_name);

  // The volume reads answer the SDK's result with what it filled, false and
  // 0 when it filled nothing.
  script::FailNext(script::Failure::kVolumeRead, 1);
  const zarn_testing::RecordedAnswer failed = Call("GetLiveCaptureSpeakerVolume", "{}");
  EXPECT_NE(failed.code, 0);
  EXPECT_EQ(failed.text, "{\n\t\"mute\" : false,\n\t\"volume\" : 0\n}\n");
  EXPECT_EQ(Call("GetLiveCaptureAppSessionVolume", "{}").code, 0);

  Json::Value params;
  ASSERT_TRUE(
      platform::base::ParseJson(Call("GetLiveCaptureHumanBeautifulParams", Id(101) + "}").text, &params));
  EXPECT_TRUE(params.isMember("beautiful_shrinkjaw"));
  // The size is checked next to one known name, so a parameter added to or dropped from the answer
  // shows up here.
  EXPECT_EQ(params.size(), 6u);

  // Record path: the temporary default ends in "VANTOR/" and exists; a \u
  // path is decoded.
  Json::Value record;
  ASSERT_TRUE(platform::base::ParseJson(Call("GetLiveCaptureRecordPath", "{}").text, &record));
  const std::string temp_default = record["record_path"].asString();
  EXPECT_EQ(temp_default, home_.path() + "/tmp/VANTOR/");
  struct stat info;
  // stat succeeds although the test made no such folder itself, so the plug-in has made it by the
  // time it reports the path.
  EXPECT_EQ(stat(temp_default.c_str(), &info), 0);
  std::string escaped;
  // The bytes e4 bd a0 are the UTF-8 form of U+4F60, the same character that the UTF-16 text below
  // holds as one unit. The request is built from the UTF-16 form and the result is compared with
  // the UTF-8 form.
  const std::string folder = home_.path() + "/r\xe4\xbd\xa0/";  // one CJK character
  const std::u16string wide = u"/r\u4f60/";
  escaped.clear();
  char group[8];
  for (char c : home_.path()) {
    // Without the cast a byte above 0x7f would be a negative char where char is signed, and would
    // print as eight hex digits instead of four.
    snprintf(group, sizeof(group), "\\u%04x", static_cast<unsigned char>(c));
    escaped += group;
  }
  for (char16_t c : wide) {
    snprintf(group, sizeof(group), "\\u%04x", static_cast<unsigned>(c));
    escaped += group;
  }
  Json::Value set(Json::objectValue);
  set["path"] = escaped;
  EXPECT_TRUE(Call("SetLiveCaptureRecordPath", Json::FastWriter().write(set)).success);
  // Setting the path also creates the folder, under its decoded UTF-8 name.
  EXPECT_EQ(stat(folder.c_str(), &info), 0);
  ASSERT_TRUE(platform::base::ParseJson(Call("GetLiveCaptureRecordPath", "{}").text, &record));
  EXPECT_EQ(record["record_path"], folder);
  // The capturer takes the default folder when it has none of its own.
  ASSERT_TRUE(platform::base::ParseJson(Call("GetLiveCaptureRecordPath", Id(101) + "}").text, &record));
  EXPECT_EQ(record["record_path"], folder);
}

// Each step takes the name that the step before was given, by creating that file, and asks for "a"
// again: with a.flv present the answer is a-1.flv, with a-1.flv too it is a-2.flv. The last step
// has no a.mp4 in its way and gets the plain name, so the count goes by the full file name with
// its extension.
TEST_F(LiveCaptureTest, RecordNamesCountOnPastExistingFiles) {
  Start();
  ASSERT_EQ(Create(R"({"source": "camera", "renderid": "c1"})")["id"], 101);
  const std::string folder = home_.path() + "/tmp/VANTOR/";
  struct Step {
    const char* create;  // a file made before the call, or ""
    const char* type;
    const char* expected;
  } const kSteps[] = {
      {"", "type.flv", "a.flv"},
      {"a.flv", "type.flv", "a-1.flv"},
      {"a-1.flv", "type.flv", "a-2.flv"},
      {"a-2.flv", "type.flv", "a-3.flv"},
      {"", "type.mp4", "a.mp4"},
  };
  for (const Step& step : kSteps) {
    SCOPED_TRACE(step.expected);
    // The type goes first because the name handed to the SDK takes its extension from it:
    // "type.flv" and the name "a" give a.flv.
    ASSERT_TRUE(Call("SetLiveCaptureRecordType",
                     Id(101) + R"(, "type": ")" + step.type + R"(", "audio_only": false})")
                    .success);
    if (step.create[0]) {
      // The result is not looked at because the folder may be there already, from an earlier step
      // or from the plug-in. If it could not be made, fopen fails and the assertion after it stops
      // the test.
      mkdir(folder.c_str(), 0700);
      FILE* file = fopen((folder + step.create).c_str(), "w");
      ASSERT_NE(file, nullptr);
      fclose(file);
    }
    ASSERT_TRUE(Call("SetLiveCaptureRecordName", Id(101) + R"(, "name": "a"})").success);
    const auto calls = CallsOf("SetRecordName");
    ASSERT_FALSE(calls.empty());
    // The SDK gets the full path and not the bare name. back() picks this step's call out of the
    // ones recorded in earlier steps.
    EXPECT_NE(calls.back().arguments.find(folder + step.expected), std::string::npos)
        << calls.back().arguments;
  }
}

// A lesson that adds and removes new push URLs all along: the URL of a push
// removed lately still reaches its stop event, the table of push ids keeps
// no more than its bound, and a push added afterwards is served.
TEST_F(LiveCaptureTest, PushUrlsAddedAndRemovedKeepTheTableBounded) {
  Start();
  ASSERT_EQ(Create(R"({"source": "camera", "renderid": "c1"})")["id"], 101);
  const int kUrls = 1000;
  auto url = [](int i) { return "rtmp://127.0.0.1/live/n" + std::to_string(i); };
  // Each URL is removed before the next is added, so no more than one is in use at a time and the
  // limit on simultaneous URLs plays no part here.
  for (int i = 1; i <= kUrls; ++i) {
    ASSERT_TRUE(Call("SetLiveCapturePushUrls", Id(101) + R"(, "url": [")" + url(i) + "\"]}").success);
    ASSERT_TRUE(Call("LiveCaptureRemovePushUrl", Id(101) + R"(, "url": ")" + url(i) + "\"}").success);
  }
  ASSERT_TRUE(Call("SetLiveCapturePushUrls", Id(101) + R"(, "url": ["rtmp://127.0.0.1/live/on"]})")
                  .success);
  // The SDK's push ids count from 1: the oldest removed, the latest removed,
  // and the one in use.
  const struct {
    int push_id;
    // The URL expected in the event. For push id 1 it is empty: 999 further URLs have come and
    // gone and its entry was dropped. Id 1000 was removed last and is still known, and 1001 is the
    // push in use.
    std::string url;
  } kEvents[] = {{1, ""}, {kUrls, url(kUrls)}, {kUrls + 1, "rtmp://127.0.0.1/live/on"}};
  for (const auto& event : kEvents)
    ASSERT_TRUE(script::InjectCaptureEvent(Capture(), 1004, event.push_id));
  // Event 1004 is used because it reaches the page without LiveCapturePushStart, which this test
  // does not call. The events are expected in the order they were injected, so they can be
  // compared by index.
  const auto events = WaitForEvents("OnLiveCaptureEvent", 3);
  ASSERT_EQ(events.size(), 3u);
  for (size_t i = 0; i < 3; ++i)
    EXPECT_EQ(events[i]["url"], kEvents[i].url) << kEvents[i].push_id;
}

// A capturer pushes to at most kMaxPushUrls URLs at once: a page adding new
// URLs without end gets the parameter error past them and the SDK is asked
// for none of those; a URL already pushed to may be given again, and a URL
// removed makes room.
TEST_F(LiveCaptureTest, PushUrlsPastTheBoundAreRefusedUntilOneIsRemoved) {
  Start();
  ASSERT_EQ(Create(R"({"source": "camera", "renderid": "c1"})")["id"], 101);
  auto add = [&](const std::string& url) {
    return Call("SetLiveCapturePushUrls", Id(101) + R"(, "url": [")" + url + "\"]}");
  };
  auto url = [](int i) { return "rtmp://127.0.0.1/live/line" + std::to_string(i); };
  // Taken from the plug-in's header so that the test follows the limit when it changes. The loop
  // of refused URLs ends at 1000 and needs a limit below that to try anything.
  const int bound = static_cast<int>(lumeth::kMaxPushUrls);
  for (int i = 0; i < bound; ++i)
    ASSERT_TRUE(add(url(i)).success) << i;
  // Counts in place instead of copying the matching calls; the comparison adds 1 for an AddPushUrl
  // and 0 for any other call.
  auto asked = [] {
    size_t count = 0;
    for (const auto& call : script::Calls())
      count += call.operation == "AddPushUrl";
    return count;
  };
  const size_t asked_before = asked();
  for (int i = bound; i < 1000; ++i) {
    const zarn_testing::RecordedAnswer answer = add(url(i));
    ASSERT_FALSE(answer.success) << i;
    ASSERT_EQ(answer.code, 2);
    ASSERT_EQ(answer.text, "[LiveCaptureManager::SetCapturePushUrls] param error");
  }
  // The refusals happen in the plug-in before the SDK is reached, so the count stands where it was
  // when the list became full.
  EXPECT_EQ(asked(), asked_before);
  // The list is still full here. URL 0 is one of those already in it and takes no new place, so it
  // is accepted where a new URL was just refused.
  EXPECT_TRUE(add(url(0)).success);
  ASSERT_TRUE(Call("LiveCaptureRemovePushUrl", Id(101) + R"(, "url": ")" + url(0) + "\"}").success);
  EXPECT_TRUE(add("rtmp://127.0.0.1/live/late").success);
}

TEST_F(LiveCaptureTest, EventsAndStatistics) {
  Start();
  ASSERT_EQ(Create(R"({"source": "camera", "renderid": "c1"})")["id"], 101);
  ASSERT_TRUE(
      Call("SetLiveCapturePushUrls", Id(101) + R"(, "url": ["rtmp://127.0.0.1/live/e"]})").success);
  // Before PushStart only 1004 reaches the page.
  ASSERT_TRUE(script::InjectCaptureEvent(Capture(), 2003, 1));
  ASSERT_TRUE(script::InjectCaptureEvent(Capture(), 1004, 1));
  auto events = WaitForEvents("OnLiveCaptureEvent", 1);
  ASSERT_EQ(events.size(), 1u);
  // 2003 was injected first, so finding 1004 in the first place shows that 2003 was dropped and
  // not merely late.
  EXPECT_EQ(events[0]["errorcode"], 1004);
  ASSERT_TRUE(Call("LiveCapturePushStart", Id(101) + "}").success);
  // The SDK's own "publish started" comes first.
  ASSERT_EQ(WaitForEvents("OnLiveCaptureEvent", 2).size(), 2u);
  EXPECT_EQ(Events("OnLiveCaptureEvent")[1]["errorcode"], 1003);
  // The start of this test's own block of events, 2 by now: the 1004 injected above and the 1003
  // from the push start. The waits take running totals, so the five mapped events are complete at
  // 7.
  const size_t before = Events("OnLiveCaptureEvent").size();
  // An SDK event code and the code that the page sees for it. Of these five only 2003 is
  // translated, to 2014; the others pass unchanged.
  struct Mapping {
    int sdk;
    int page;
  } const kMappings[] = {{2003, 2014}, {2007, 2007}, {2004, 2004}, {2015, 2015}, {1000, 1000}};
  for (const Mapping& m : kMappings)
    ASSERT_TRUE(script::InjectCaptureEvent(Capture(), m.sdk, 1));
  events = WaitForEvents("OnLiveCaptureEvent", before + 5);
  ASSERT_GE(events.size(), before + 5);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(events[before + i]["errorcode"], kMappings[i].page);
    EXPECT_EQ(events[before + i]["id"], 101);
    // The URL is found through the push id 1 given with the injected event, the id of the URL
    // added at the top.
    EXPECT_EQ(events[before + i]["urls"][0], "rtmp://127.0.0.1/live/e");
  }

  // The first statistics after PushStart are skipped, the second reported.
  VantorMediaSdk::PushStatistics record{};
  record.captureWidth = 640;
  ASSERT_TRUE(script::InjectPushStatistics(Capture(), record));
  ASSERT_TRUE(script::InjectVolume(Capture(), 33));
  // Waiting for a report that does arrive comes before the check that the speed report is absent;
  // looking right after the injection would pass even if the first record were on its way to the
  // page.
  ASSERT_EQ(WaitForEvents("LiveCycleDataReport", 1).size(), 1u);
  EXPECT_TRUE(Events("LivePushSpeedDataReport").empty());
  ASSERT_TRUE(script::InjectPushStatistics(Capture(), record));
  auto reports = WaitForEvents("LivePushSpeedDataReport", 1);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0]["id"], 101);
  // The volume was injected apart from the statistics, between the two records, and comes out in
  // the second report: the plug-in keeps the last volume and adds it when it reports.
  EXPECT_EQ(reports[0]["volum"], 33);
}

// Follows one camera's frames along both ways out, to the page under "c1" and over the pushed URL
// to a player under "p1", and then changes them step by step with the watermark and the page
// mirror.
TEST_F(LiveCaptureTest, PushedFramesReachThePageAndAPlayer) {
  std::vector<script::Device> devices = script::DefaultDevices();
  std::string camera_id;
  for (script::Device& device : devices) {
    if (device.type == VantorMediaSdk::DEVICE_CAMERA) {
      // One fixed size makes the pixel positions below computable; the watermark's border is
      // looked up at a place that depends on the width 640.
      device.resolutions = {{640, 360, 15}};
      camera_id = device.id;
    }
  }
  script::SetDevices(devices);
  Start();
  ASSERT_EQ(Create(R"({"source": "camera", "renderid": "c1"})")["id"], 101);
  // The capturer and the player are joined by nothing but this URL, so both calls must use the
  // same text.
  const std::string url = "rtmp://127.0.0.1/live/s1";
  ASSERT_TRUE(Call("SetLiveCapturePushUrls", Id(101) + R"(, "url": [")" + url + "\"]}").success);
  ASSERT_TRUE(Call("LiveCapturePreviewStart", Id(101) + "}").success);
  ASSERT_TRUE(Call("LiveCapturePushStart", Id(101) + "}").success);

  const zarn_testing::RecordedAnswer player = Call(
      "CreateLivePlayer", R"({"x": 0, "y": 0, "width": 320, "height": 240, "renderid": "p1"})");
  // Players take their ids from the same counter as capturers: the capturer has 101, so the player
  // gets 102.
  ASSERT_EQ(player.text, "{\n\t\"id\" : 102\n}\n");
  ASSERT_EQ(Call("SetLivePlayerUrl", R"({"id": 102, "url": ")" + url + R"(", "lineid": 0})").code,
            0);
  ASSERT_TRUE(Call("LivePlayerStart", R"({"id": 102})").success);

  // The camera's pattern, its numbers rising, on the page and at the player.
  ASSERT_EQ(script::DeliverFrames(Capture(), 2), 2);
  ASSERT_TRUE(host_->media().WaitForFrames("c1", 2));
  ASSERT_TRUE(host_->media().WaitForFrames("p1", 1));
  uint32_t last_number = 0;
  for (const char* path : {"c1", "p1"}) {
    SCOPED_TRACE(path);
    const zarn_testing::RecordedFrame frame = host_->media().frames(path).back();
    EXPECT_EQ(frame.width, 640);
    EXPECT_EQ(frame.height, 360);
    const pattern::PatternReading reading =
        pattern::ReadI420(frame.y.data(), frame.width, frame.width, frame.height);
    ASSERT_TRUE(reading.found);
    // The pattern carries a hash of the device id, which shows that the frame comes from this
    // camera and not from another source of a readable pattern.
    EXPECT_EQ(reading.source_hash, pattern::SourceHash(camera_id));
    last_number = reading.frame_number;
  }
  // With the watermark, its border lies at (width - 328, 34) in both.
  ASSERT_EQ(Call("LiveCaptureAddWaterMark", Id(101) + R"(, "waterMark": true})").code, 0);
  // The counts are read before the next delivery, so that the waits end on a frame made after the
  // watermark was switched on and not on an older one.
  const uint64_t page_frames = host_->media().frame_count("c1");
  const uint64_t player_frames = host_->media().frame_count("p1");
  ASSERT_EQ(script::DeliverFrames(Capture(), 1), 1);
  ASSERT_TRUE(host_->media().WaitForFrames("c1", page_frames + 1));
  ASSERT_TRUE(host_->media().WaitForFrames("p1", player_frames + 1));
  for (const char* path : {"c1", "p1"}) {
    SCOPED_TRACE(path);
    const zarn_testing::RecordedFrame frame = host_->media().frames(path).back();
    // The border starts at column 640 - 328 = 312 of row 34. With rows packed at the frame's width
    // this is index 34 * 640 + 312 = 22072 of the luma plane.
    EXPECT_EQ(frame.y[34 * frame.width + 640 - 328], 235);
    const pattern::PatternReading reading =
        pattern::ReadI420(frame.y.data(), frame.width, frame.width, frame.height);
    // With the watermark drawn in, the pattern may not be found, so the number is compared only
    // when it is. last_number then holds the player's reading, the last one of the loop above.
    if (reading.found) {
      EXPECT_GT(reading.frame_number, last_number);
    }
  }
  const zarn_testing::RecordedFrame page = host_->media().frames("c1").back();
  EXPECT_EQ(page.provider, "VM");
  EXPECT_EQ(page.rotation, 0);

  // Side information sent by the capturer reaches the player's page.
  ASSERT_TRUE(
      Call("SendLiveCaptureMediaSideInfo", Id(101) + R"(, "text": "hello"})").success);
  const auto side = WaitForEvents("OnRecvMediaSideInfo", 1);
  ASSERT_EQ(side.size(), 1u);
  EXPECT_EQ(side[0]["text"], "hello");

  // The page mirror.
  ASSERT_TRUE(Call("SetLivePreViewMirror", Id(101) + R"(, "isMirror": true})").success);
  const uint64_t seen = host_->media().frame_count("c1");
  ASSERT_EQ(script::DeliverFrames(Capture(), 1), 1);
  ASSERT_TRUE(host_->media().WaitForFrames("c1", seen + 1));
  // The mirror is passed to the page in the rotation field: 0 without it, as checked above, and
  // 361 with it, a value beyond a full turn that cannot be mistaken for an angle.
  EXPECT_EQ(host_->media().frames("c1").back().rotation, 361);

  EXPECT_TRUE(Call("DestroyLivePlayer", R"({"id": 102})").success);
  EXPECT_TRUE(Call("DestroyLiveCapture", Id(101) + "}").success);
  EXPECT_EQ(script::CountObjects(script::ObjectKind::kLiveCapture), 0);
  EXPECT_EQ(script::CountObjects(script::ObjectKind::kLivePlayer), 0);
}

TEST_F(LiveCaptureTest, ExternalSourceFeedsThePageAndTheSdk) {
  Start();
  ASSERT_EQ(Create(R"({"source": "screen", "renderid": "x1", "is_from_ext": true})")["id"], 101);
  ASSERT_TRUE(Call("LiveCapturePreviewStart", Id(101) + "}").success);
  EXPECT_EQ(CallsOf("SetExternalAudioFormat").size(), 1u);
  EXPECT_NE(CallsOf("SetExternalAudioFormat")[0].arguments.find("16000"), std::string::npos);
  // The SDK's own screen frames stop.
  EXPECT_NE(CallsOf("SetMediaCallBack").back().arguments.find("null"), std::string::npos)
      << CallsOf("SetMediaCallBack").back().arguments;

  using SetVideoData = int (*)(uint8_t*, uint8_t*, uint8_t*, int, int, int, int, int);
  using SetAudioData = int (*)(int, int, int, int, int, int, int, int, int);
  // RTLD_NOLOAD yields a handle only when the library is already loaded, so the exports act on the
  // very instance that holds the capturer. The handle counts as a reference of its own and is
  // given back by dlclose at the end.
  void* library = dlopen(library_path().c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(library, nullptr);
  auto set_video = reinterpret_cast<SetVideoData>(dlsym(library, "SetVideoData"));
  auto set_audio = reinterpret_cast<SetAudioData>(dlsym(library, "SetAudioData"));
  ASSERT_NE(set_video, nullptr);
  ASSERT_NE(set_audio, nullptr);
  // What the capturer pushes reaches a player.
  const std::string url = "rtmp://127.0.0.1/live/x";
  ASSERT_TRUE(Call("SetLiveCapturePushUrls", Id(101) + R"(, "url": [")" + url + "\"]}").success);
  ASSERT_TRUE(Call("LiveCapturePushStart", Id(101) + "}").success);
  ASSERT_TRUE(Call("CreateLivePlayer",
                   R"({"x": 0, "y": 0, "width": 320, "height": 240, "renderid": "p1"})")
                  .success);
  ASSERT_EQ(Call("SetLivePlayerUrl", R"({"id": 102, "url": ")" + url + R"(", "lineid": 0})").code,
            0);
  ASSERT_TRUE(Call("LivePlayerStart", R"({"id": 102})").success);
  // A 64 x 48 picture with planes of exactly the needed size: chroma is 32 x 24. A different value
  // in each plane makes a swapped or misplaced plane visible.
  std::vector<uint8_t> y(64 * 48, 90), u(32 * 24, 100), v(32 * 24, 110);
  // No frame is delivered by the simulated SDK in this test; this call by itself produces the
  // page's frame and the one pushed on to the player.
  set_video(y.data(), u.data(), v.data(), 64, 32, 32, 64, 48);
  ASSERT_TRUE(host_->media().WaitForFrames("x1", 1));
  const zarn_testing::RecordedFrame frame = host_->media().frames("x1").back();
  EXPECT_EQ(frame.width, 64);
  EXPECT_EQ(frame.rotation, 0);
  EXPECT_EQ(frame.y[0], 90);
  EXPECT_EQ(frame.v[0], 110);
  ASSERT_TRUE(host_->media().WaitForFrames("p1", 1));
  EXPECT_EQ(host_->media().frames("p1").back().y[0], 90);
  // Odd sizes: chroma has (height + 1) / 2 rows of (width + 1) / 2, and no
  // copy reads past the planes (run under the asan preset).
  std::vector<uint8_t> odd_y(65 * 49, 70), odd_u(33 * 25, 100), odd_v(33 * 25, 120);
  set_video(odd_y.data(), odd_u.data(), odd_v.data(), 65, 33, 33, 65, 49);
  ASSERT_TRUE(host_->media().WaitForFrames("x1", 2));
  const zarn_testing::RecordedFrame odd = host_->media().frames("x1").back();
  EXPECT_EQ(odd.width, 65);
  EXPECT_EQ(odd.height, 49);
  EXPECT_EQ(odd.v[33 * 25 - 1], 120);
  // Nine different numbers, so that the recorded arguments show each one arriving in its own
  // place.
  set_audio(1, 2, 3, 4, 5, 6, 7, 8, 9);
  const auto audio = CallsOf("PushExternalAudioFrame");
  ASSERT_EQ(audio.size(), 1u);
  EXPECT_NE(audio[0].arguments.find("1 2 3 4 5 6 7 8 9"), std::string::npos) << audio[0].arguments;
  dlclose(library);
}

// Plays the sibling plug-in with a stub library that can send frames, count the frames offered to
// it and count null receivers installed.
TEST_F(LiveCaptureTest, SiblingExchange) {
  const std::string bin = platform::os::GetProgramFolder();
  // The stub has to lie at the sibling's path before LiveCaptureAddZegoVideo is called, since that
  // is when the plug-in looks for it and loads it.
  CopyInto(bin + "/liblumeth_sibling_stub_3.so", "zego_ext/1.0.0.0/libBrenlow.so");
  Start();
  // A camera of a screen with camera is not standalone: its frames go to the
  // sibling's input; the screen composes the sibling's frames.
  const Json::Value both = Create(R"({"source": "screenWithCamera", "renderid": "s1"})");
  ASSERT_EQ(both["camera_id"], 102);
  ASSERT_EQ(Create(R"({"source": "camera", "renderid": "c1"})")["id"], 103);
  EXPECT_EQ(Call("LiveCaptureAddZegoVideo", Id(103) + R"(, "streamId": "s2"})").code, 0);
  EXPECT_EQ(Call("LiveCaptureAddZegoVideo", Id(102) + R"(, "streamId": "s2"})").code, 0);
  EXPECT_TRUE(Logged("loadlibrary success(zego_ext)"));
  EXPECT_TRUE(Logged("found function [install_zego_video_data_callback]"));
  EXPECT_EQ(Call("LiveCaptureZegoVideoLocation", Id(103) + R"(, "location": 3})").code, 0);
  // Opens the copy that the plug-in loaded, by the same path. The file in the program folder would
  // be another library with counters and receivers of its own.
  void* stub = dlopen(extensions_.Path("zego_ext/1.0.0.0/libBrenlow.so").c_str(),
                      RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(stub, nullptr);
  auto send = reinterpret_cast<bool (*)(const char*, int, int, int)>(dlsym(stub, "stub_send_frame"));
  auto frames_in = reinterpret_cast<int (*)()>(dlsym(stub, "stub_frames_in"));
  auto null_installs = reinterpret_cast<int (*)()>(dlsym(stub, "stub_null_installs"));
  ASSERT_TRUE(send && frames_in && null_installs);

  ASSERT_TRUE(Call("LiveCapturePreviewStart", Id(103) + "}").success);
  // Index 2 is the standalone camera 103, created after the screen at 0 and that screen's camera
  // at 1.
  ASSERT_EQ(script::DeliverFrames(Capture(2), 1), 1);
  ASSERT_TRUE(host_->media().WaitForFrames("c1", 1));
  // A frame of another stream is ignored; one of "s2" shows bottom right.
  ASSERT_TRUE(send("other", 1280, 720, 250));
  ASSERT_TRUE(send("s2", 1280, 720, 20));
  ASSERT_EQ(script::DeliverFrames(Capture(2), 1), 1);
  ASSERT_TRUE(host_->media().WaitForFrames("c1", 2));
  const zarn_testing::RecordedFrame frame = host_->media().frames("c1").back();
  // Two pixels in from the bottom right corner, inside the inserted picture. It shows 20, the
  // value sent for "s2", while the top left corner must not show the 250 of the other stream.
  EXPECT_EQ(frame.y[(frame.height - 2) * frame.width + frame.width - 2], 20);
  EXPECT_NE(frame.y[0], 250);
  // The placeholder of type 1 takes that place instead.
  EXPECT_EQ(Call("LiveCaptureAddDefaultVideo", Id(103) + R"(, "streamId": "s2", "videoType": 1})")
                .code,
            0);
  // The sibling's last frame shows once more until the newer one is read.
  ASSERT_EQ(script::DeliverFrames(Capture(2), 2), 2);
  ASSERT_TRUE(host_->media().WaitForFrames("c1", 4));
  const zarn_testing::RecordedFrame placeholder = host_->media().frames("c1").back();
  EXPECT_EQ(placeholder.y[(placeholder.height - 2) * placeholder.width + placeholder.width - 2],
            90);

  // The camera of the screen with camera offers its frames to the sibling.
  ASSERT_TRUE(Call("LiveCapturePreviewStart", Id(102) + "}").success);
  ASSERT_EQ(script::DeliverFrames(Capture(1), 1), 1);
  // The count is a lower bound, since the stub may be offered more than the one frame delivered
  // here.
  EXPECT_GE(frames_in(), 1);

  // The library stays loaded until the uninitialisation, then gets null
  // receivers and no frame afterwards.
  ASSERT_EQ(host_->Uninitialize(), 0);
  EXPECT_EQ(null_installs(), 2);
  EXPECT_FALSE(send("s2", 1280, 720, 20));
  dlclose(stub);
}

// A sibling that loads but lacks the two functions is no error for the page: the call still
// answers 0, and the log alone tells that the exchange is not working.
TEST_F(LiveCaptureTest, SiblingWithoutExportsOrWithoutLive) {
  const std::string bin = platform::os::GetProgramFolder();
  CopyInto(bin + "/liblumeth_sibling_stub_0.so", "zego_ext/1.0.0.0/libBrenlow.so");
  Start();
  ASSERT_EQ(Create(R"({"source": "camera", "renderid": "c1"})")["id"], 101);
  EXPECT_EQ(Call("LiveCaptureAddZegoVideo", Id(101) + R"(, "streamId": "s2"})").code, 0);
  EXPECT_TRUE(Logged("not found function [install_zego_video_data_callback]"));
  EXPECT_TRUE(Logged("not found function [get_external_video_data_callback]"));
}

TEST_F(LiveCaptureTest, SiblingPathWithoutLiveFailsAndIsRetried) {
  // The plug-in outside a "live" folder: its sibling path is its own path
  // followed by the sibling's part, which does not exist.
  CopyInto(platform::os::GetProgramFolder() + "/libLumeth.so", "other/libLumeth.so");
  CopyInto(platform::os::GetProgramFolder() + "/libVantorMedia.so", "other/libVantorMedia.so");
  CopyInto(platform::os::GetProgramFolder() + "/libgui_thread.so", "other/libgui_thread.so");
  CopyInto(platform::os::GetProgramFolder() + "/libWystan.so", "other/libWystan.so");
  extensions_.WriteFile("other/config.json", "{}");
  // Loads the copy directly through the host instead of calling Start, because the point of the
  // test is where the library lies. The libraries copied next to it come along to the same folder.
  ASSERT_EQ(host_->Load(extensions_.Path("other/libLumeth.so")),
            zarn_testing::FakeExtensionHost::kLoaded);
  ASSERT_EQ(host_->Initialize(), 0);
  ASSERT_EQ(Create(R"({"source": "camera", "renderid": "c1"})")["id"], 101);
  // The same call twice: a failed load is not remembered, so each call tries again and logs its
  // own failure, which makes the 2 counted at the end.
  Call("LiveCaptureAddZegoVideo", Id(101) + R"(, "streamId": "s2"})");
  Call("LiveCaptureAddZegoVideo", Id(101) + R"(, "streamId": "s2"})");
  int failures = 0;
  for (const std::string& line : LogTexts()) {
    failures += line == "loadlibrary failed (zego_ext)";
    // rfind with position 0 can match at the very start only, so this is a test for the prefix.
    if (line.rfind("zego_ext_path:", 0) == 0) {
      EXPECT_NE(line.find("other/libLumeth.so/zego_ext/1.0.0.0/libBrenlow.so"), std::string::npos)
          << line;
    }
  }
  EXPECT_EQ(failures, 2);
}

}  // namespace

namespace {

// Page calls, SDK callbacks, frames, external frames and destroys from
// several threads at once; run under the tsan preset to see the races.
TEST_F(LiveCaptureTest, CallbacksFramesAndDestroysRaceSafely) {
  Start();
  constexpr int kRounds = 20;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const std::string renderid = "r" + std::to_string(round);
    Json::Value camera = Create(R"({"source": "camera", "renderid": ")" + renderid + "\"}");
    Json::Value screen =
        Create(R"({"source": "screen", "is_from_ext": true, "renderid": "x)" + renderid + "\"}");
    ASSERT_TRUE(camera["id"].isInt());
    ASSERT_TRUE(screen["id"].isInt());
    const std::string id = std::to_string(camera["id"].asInt());
    const std::string url = "rtmp://127.0.0.1/live/race" + std::to_string(round);
    Call("SetLiveCapturePushUrls", "{\"id\": " + id + R"(, "url": [")" + url + "\"]}");
    Call("LiveCapturePreviewStart", "{\"id\": " + id + "}");
    Call("LiveCapturePushStart", "{\"id\": " + id + "}");
    // Each round creates two SDK objects, the camera first, and destroyed ones keep their place in
    // the count: in round 3 the camera is number 6.
    const script::Target target{script::ObjectKind::kLiveCapture, 2 * round, ""};

    void* library = dlopen(library_path().c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr);
    using SetVideoData = int (*)(uint8_t*, uint8_t*, uint8_t*, int, int, int, int, int);
    auto set_video = reinterpret_cast<SetVideoData>(dlsym(library, "SetVideoData"));
    // Shared by the threads and read without a lock, hence atomic. The lambdas hold references to
    // it and to the round's other locals, so the joins must come before the end of the round.
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
      while (!stop)
        script::DeliverFrames(target, 1, std::chrono::milliseconds(200));
    });
    threads.emplace_back([&] {
      VantorMediaSdk::PushStatistics record{};
      for (int i = 0; i < 50 && !stop; ++i) {
        script::InjectCaptureEvent(target, 2003, 1);
        script::InjectPushStatistics(target, record);
        script::InjectVolume(target, i);
      }
    });
    // The planes belong to this thread and outlive each call. The frames go to the external
    // screen, so this path runs beside the camera's own frames.
    threads.emplace_back([&] {
      std::vector<uint8_t> y(64 * 48, 90), u(32 * 24, 100), v(32 * 24, 110);
      for (int i = 0; i < 50 && !stop; ++i)
        set_video(y.data(), u.data(), v.data(), 64, 32, 32, 64, 48);
    });
    // Page calls of both manager kinds from another thread, racing the
    // destroys below and, in the last round, DestroyEngine.
    threads.emplace_back([&] {
      while (!stop) {
        host_->CallMethod("SetLivePreViewMirror", "{\"id\": " + id + ", \"isMirror\": false}");
        // Ids start at 101, so player 1 does not exist; the call is there to go through the player
        // manager's lookup while entries are destroyed.
        host_->CallMethod("SetLivePlayerRenderId", R"({"id": 1, "renderid": "none"})");
      }
    });
    for (int i = 0; i < 20; ++i) {
      Call("LiveCaptureAddWaterMark",
           "{\"id\": " + id + ", \"waterMark\": " + (i % 2 ? "true" : "false") + "}");
      Call("SetLivePreViewMirror", "{\"id\": " + id + ", \"isMirror\": true}");
      Call("SetLiveCapturePushUrls",
           "{\"id\": " + id + R"(, "url": ["rtmp://127.0.0.1/live/more)" + std::to_string(i) +
               "\"]}");
      Call("SetLiveCaptureRenderId", "{\"id\": " + id + R"(, "renderid": "n)" + renderid + "\"}");
    }
    // The threads are still running, as stop is set further down. An EXPECT is used here because
    // an ASSERT would leave the function with unjoined threads, and destroying those ends the
    // whole process.
    EXPECT_TRUE(Call("DestroyLiveCapture", "{\"id\": " + id + "}").success);
    // In the last round the engine itself goes away under the running threads, with the screen
    // capturer still alive, so that its clean-up is tested as well.
    if (round == kRounds - 1) {
      EXPECT_TRUE(Call("DestroyEngine", "").success);
    }
    stop = true;
    for (std::thread& thread : threads)
      thread.join();
    // After the joins, because the frame thread calls into the library through set_video until it
    // has ended.
    dlclose(library);
    // A page has only so many capturers at once.
    if (round != kRounds - 1) {
      EXPECT_TRUE(
          Call("DestroyLiveCapture", "{\"id\": " + std::to_string(screen["id"].asInt()) + "}")
              .success);
    }
  }
  // Rounds before the last destroyed both their capturers by call. The last screen was left to
  // DestroyEngine, so the 0 also shows that the engine released it.
  EXPECT_EQ(script::CountObjects(script::ObjectKind::kLiveCapture), 0);
}

}  // namespace
