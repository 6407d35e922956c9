/*
 * Calls the plugin's methods by name with JSON text and checks the answer, the calls that reached
 * the scripted SDK, and the log. Answers begin with S: for success or with F and a code for
 * failure. A test clears the SDK's call record before the step it measures, may set a rule for
 * what an SDK call returns, and then reads the record back. The large table covers methods that
 * mostly pass their arguments on; later tests cover what the plugin keeps between calls, such as
 * channel switches, plays, the login and publish mutes. Each test works on one running engine, so
 * the order of its calls matters.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/json.h"
#include "plugins/brenlow/tests/brenlow_test_support.h"
#include "testing/support/wait_until.h"
#include "zego/zego_script.h"

namespace brenlow_testing {
namespace {

namespace script = platform::zego::script;

// Gives each test a plugin with its engine running, which some expected answers depend on:
// InitSDK, for one, is refused until the SDK is uninitialized.
class EngineMethods : public BrenlowTest {
 protected:
  void SetUp() override {
    // A failed assertion here ends SetUp, and the test framework then skips the test body, so no
    // test runs on a plugin that did not initialize.
    ASSERT_EQ(Initialize(), 0);
    StartEngine();
    // The SDK reports its start on its own callback thread; the tests read
    // the last event, so the start's event must be in before they run.
    ASSERT_TRUE(script::WaitCallbacksIdle());
  }
  // The log lines written since |from|.
  std::vector<std::string> LogsSince(size_t from) {
    auto all = LogTexts();
    // A position past the end is clamped and gives an empty list; without that the range would
    // start beyond its own end.
    return std::vector<std::string>(all.begin() + std::min(from, all.size()), all.end());
  }
  // Lines must match whole. A line that only contains the wanted text does not count.
  bool Contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
};

// The rows share one engine and run in order. UninitSDK stands last because it takes down the SDK
// that the other rows call.
TEST_F(EngineMethods, EachMethodCallsTheSdkAnswersAndLogs) {
  // The first four rows hand over an object of the plugin's own, which the call record shows as
  // "object"; a null pointer shows as null.
  struct Case {
    std::string method;
    // An idx left out reaches the SDK as 0: SetVideoCodecId with only codecId 1 is recorded as
    // [1,0].
    std::string params;
    // A rule shows whether the answer follows the SDK. ActivateVideoPlayStream=7 must be answered
    // with 7, while SetCDNPublishTarget is answered with true even though its rule returns false.
    std::string rule;  // "name=json" for one call
    // The whole record in order, so an extra call fails the row too. An empty list means that the
    // SDK must not be called, as for SetPlatformInfo and SetCaptureRotation.
    std::vector<std::string> calls;
    // Methods that call nothing still differ in their answers: SetPlatformInfo gives 0,
    // SetCaptureRotation gives false, and SetBeautifyParam fails with code 1 and no text.
    std::string answer;
    // Empty means that the log is not checked for this row, not that it must stay silent.
    std::string log;
  } cases[] = {
      {"SetCallback", "", "", {"SetCallback:[\"object\"]"}, Ret("true"), ""},
      {"SetCallback2", "x", "", {"SetCallback2:[\"object\"]"}, Ret("0"), ""},
      {"SetDeviceStateCallback", "", "", {"SetDeviceStateCallback:[\"object\"]"}, Ret("0"), ""},
      {"SetLiveEventCallback", "", "", {"SetLiveEventCallback:[\"object\"]"}, Ret("0"), ""},
      {"SetBusinessType", R"({"nType":3})", "", {"SetBusinessType:[3]"}, Ret("true"), ""},
      {"SetUseTestEnv", R"({"bTestEnv":true})", "", {"SetUseTestEnv:[true]"}, Ret("0"), ""},
      {"SetUseAlphaEnv", R"({"bAlphaEnv":false})", "", {"SetUseAlphaEnv:[false]"}, Ret("0"), ""},
      {"SetConfig", R"({"config":"a=b"})", "", {"SetConfig:[\"a=b\"]"}, Ret("0"), ""},
      {"SetZegoConfig", R"({"config":"a=b"})", "", {"SetConfig:[\"a=b\"]"}, Ret("0"),
       "zego::SetZegoConfig:config=a=b"},
      {"SetVerbose", R"({"bVerbose":true})", "", {"SetVerbose:[true]"}, Ret("0"), ""},
      {"UploadLog", "", "", {"UploadLog:[]"}, Ret("true"), ""},
      {"GetSDKVersion", "", "", {"GetSDKVersion:[]"}, Ret("\"zegosim 2.5.0.1\""), ""},
      {"GetSDKVersion2", "", "", {"GetSDKVersion2:[]"}, Ret("\"zegosim-engine 2.5.0.1\""), ""},
      {"SetPlatformInfo", R"({"pszInfo":"x"})", "", {}, Ret("0"), ""},
      {"SetNetworkConnected", R"({"bNetworkConnected":true})", "",
       {"SetNetworkConnected:[true]"}, Ret("0"), ""},
      {"RequireHardwareAccelerated", R"({"bRequired":true})", "RequireHardwareAccelerated=false",
       {"RequireHardwareAccelerated:[true]"}, Ret("false"), ""},
      {"SetLatencyMode", R"({"mode":2})", "", {"SetLatencyMode:[2]"}, Ret("0"), ""},
      {"EnableCheckPoc", R"({"bEnalbe":false})", "", {"EnableCheckPoc:[false]"}, Ret("0"), ""},
      {"LoginChannel", R"({"pszUserID":"u","pszUserName":"n","pszChannelID":"c","nNetType":1})",
       "", {"LoginChannel:[\"u\",\"n\",\"c\",1]"}, Ret("true"),
       "zego::LoginChannelpszUserID=u pszUserName=n pszChannelIDc nNetType=1"},
      {"SetView", R"({"uiChnIndex":2})", "", {"SetView:[null,2]"}, Ret("true"),
       "zego::SetViewuiChnIndex=2"},
      {"SetViewMode", R"({"mode":1,"uiChnIndex":2})", "", {"SetViewMode:[1,2]"}, Ret("true"),
       "zego::SetViewModeuiChnIndex=2 mode=1"},
      {"SetViewRotation", R"({"nRotation":90,"nChannelIndex":1})", "",
       {"SetViewRotation:[90,1]"}, Ret("true"), ""},
      {"SetPlayVolume", R"({"volume":50,"channelIndex":1})", "", {"SetPlayVolume:[50,1]"},
       Ret("0"), "zego::SetPlayVolume volume=50 channelIndex=1"},
      {"SetPlayViewMirror", R"({"isMirror":true})", "", {}, Ret("0"),
       "zego::SetPlayViewMirror:isMirror=1"},
      {"SetPlayQualityMoniterCycle", R"({"timeInMS":3000})", "",
       {"SetPlayQualityMoniterCycle:[3000]"}, Ret("true"), ""},
      {"TakeSnapshotRender", R"({"channelIdx":1})", "", {"TakeSnapshotRender:[1]"}, Ret("true"),
       ""},
      {"GetMaxPlayChannelCount", "", "", {"GetMaxPlayChannelCount:[]"}, Ret("12"), ""},
      {"ActivateVideoPlayStream", R"({"nChannelIdx":1,"bActive":false,"videoLayer":1})",
       "ActivateVideoPlayStream=7", {"ActivateVideoPlayStream:[1,false,1]"}, Ret("7"),
       "zego::ActivateVideoPlayStream bActive=0 nChannelIdx=1"},
      {"StopPublish", R"({"flag":0,"pszMsg":"m","idx":1})", "", {"StopPublish:[0,\"m\",1]"},
       Ret("true"), "zego::StopPublish1flag=0"},
      {"SetPreviewView", R"({"idx":1})", "", {"SetPreviewView:[null,1]"}, Ret("true"),
       "zego::SetPreviewViewidx=1"},
      {"SetPreviewViewMode", R"({"mode":1.0,"idx":1})", "", {"SetPreviewViewMode:[1,1]"},
       Ret("true"), "zego::SetPreviewViewModeidx=1 mode=1"},
      {"StartPreview", R"({"idx":0})", "", {"StartPreview:[0]"}, Ret("true"),
       "zego::StartPreviewidx=0"},
      {"StopPreview", R"({"idx":0})", "", {"StopPreview:[0]"}, Ret("true"),
       "zego::StopPreviewidx=0"},
      {"SetPreviewRotation", R"({"nRotation":90,"idx":0})", "", {"SetPreviewRotation:[90,0]"},
       Ret("true"), ""},
      {"SetAppOrientation", R"({"nOrientation":1,"idx":0})", "", {"SetAppOrientation:[1,0]"},
       Ret("true"), ""},
      {"SetCaptureRotation", R"({"nRotation":90,"idx":0})", "", {}, Ret("false"), ""},
      {"EnablePreviewMirror", R"({"bEnable":true})", "", {"EnablePreviewMirror:[true,0]"},
       Ret("true"), ""},
      {"SetVideoMirrorMode", R"({"mode":-1,"idx":0})", "", {"SetVideoMirrorMode:[-1,0]"},
       Ret("true"), "zego::SetVideoMirrorMode mode=-1 idx=0"},
      {"SetPreViewMirror", R"({"isMirror":false})", "", {}, Ret("0"),
       "zego::SetPreViewMirror:isMirror=0"},
      {"TakeSnapshotPreview", R"({"idx":0})", "", {"TakeSnapshotPreview:[0]"}, Ret("true"),
       "zego::TakeSnapshotPreview idx=0"},
      {"EnableCamera", R"({"bEnable":true,"idx":1})", "", {"EnableCamera:[true,1]"}, Ret("true"),
       "zego::EnableCamera bEnable=1 idx=1"},
      {"SetFrontCam", R"({"bFront":true,"idx":0})", "", {"SetFrontCam:[true,0]"}, Ret("true"),
       ""},
      {"EnableTorch", R"({"bEnable":false,"idx":0})", "", {"EnableTorch:[false,0]"}, Ret("true"),
       ""},
      {"SetVideoBitrate", R"({"nBitrate":800,"idx":0})", "", {"SetVideoBitrate:[800,0]"},
       Ret("true"), "zego::SetVideoBitrate nBitrate=800idx=0"},
      {"SetVideoFPS", R"({"nFps":20,"idx":0})", "", {"SetVideoFPS:[20,0]"}, Ret("true"),
       "zego::SetVideoFPS nFps=20idx=0"},
      {"SetVideoEncodeResolution", R"({"nWidth":320,"nHeight":180,"idx":0})", "",
       {"SetVideoEncodeResolution:[320,180,0]"}, Ret("true"),
       "zego::SetVideoEncodeResolution nWidth=320nHeight=180idx=0"},
      {"SetVideoCaptureResolution", R"({"nWidth":640,"nHeight":360,"idx":0})", "",
       {"SetVideoCaptureResolution:[640,360,0]"}, Ret("true"),
       "zego::SetVideoCaptureResolution nWidth=640nHeight=360idx=0"},
      {"SetVideoKeyFrameInterval", R"({"nIntervalSecond":2,"idx":0})", "",
       {"SetVideoKeyFrameInterval:[2,0]"}, Ret("true"), ""},
      {"SetVideoCodecId", R"({"codecId":1})", "", {"SetVideoCodecId:[1,0]"}, Ret("true"), ""},
      {"SetVideoEncoderRateControlConfig", R"({"strategy":1,"encoderCRF":23,"idx":0})", "",
       {"SetVideoEncoderRateControlConfig:[1,23,0]"}, Ret("0"), ""},
      {"SetCapturePipelineScaleMode", R"({"scaleMode":1})", "",
       {"SetCapturePipelineScaleMode:[1]"}, Ret("0"), ""},
      {"SetMediaCaptureFactory", "", "", {"SetMediaCaptureFactory:[null,0]"}, Ret("0"), ""},
      {"SetVideoCaptureFactory", R"({"bUseVideoCapture":true})", "",
       {"SetVideoCaptureFactory:[null,0]"}, Ret("0"), ""},
      {"SetVideoFilterFactory", R"({"idx":1})", "", {"SetVideoFilterFactory:[\"object\",1]"},
       Ret("0"), ""},
      {"SetPublishWaterMarkRect", R"({"left":1,"top":2,"right":3,"bottom":4,"idx":0})", "",
       {"SetPublishWaterMarkRect:[1,2,3,4,0]"}, Ret("0"), ""},
      {"SetPreviewWaterMarkRect", R"({"left":1,"top":2,"right":3,"bottom":4,"idx":1})", "",
       {"SetPreviewWaterMarkRect:[1,2,3,4,1]"}, Ret("0"), ""},
      {"SetPublishQualityMoniterCycle", R"({"timeInMS":1000})", "",
       {"SetPublishQualityMoniterCycle:[1000]"}, Ret("true"),
       "OnCallMethod_SetPublishQualityMoniterCycle timeInMS=1000"},
      {"AddPublishTarget", R"({"strTarget":"rtmp://t","pszStreamID":"s"})", "AddPublishTarget=3",
       {"AddPublishTarget:[\"rtmp://t\",\"s\"]"}, Ret("3"),
       "zego::AddPublishTargetstrTarget=rtmp://t pszStreamID=s"},
      {"DeletePublishTarget", R"({"strTarget":"rtmp://t","pszStreamID":"s"})", "",
       {"DeletePublishTarget:[\"rtmp://t\",\"s\"]"}, Ret("0"),
       "zego::DeletePublishTargetstrTarget=rtmp://t pszStreamID=s"},
      {"SetCDNPublishTarget", R"({"pRtmpUrl":"rtmp://c"})", "SetCDNPublishTarget=false",
       {"SetCDNPublishTarget:[\"rtmp://c\",0]"}, Ret("true"), ""},
      {"SetCustomPublishTarget", R"({"pRtmpUrl":"rtmp://c","idx":1})", "",
       {"SetCustomPublishTarget:[\"rtmp://c\",1]"}, Ret("0"), ""},
      {"EnableTrafficControl", R"({"properites":3,"bEnable":true})", "",
       {"EnableTrafficControl:[3,true,0]"}, Ret("0"), ""},
      {"SetMinVideoBitrateForTrafficControl", R"({"nBitrate":100,"mode":1})", "",
       {"SetMinVideoBitrateForTrafficControl:[100,1,0]"}, Ret("0"),
       "zego::SetMinVideoBitrateForTrafficControlnBitrate=100 mode=1"},
      {"MuteVideoPublish", R"({"mute":true,"idx":1})", "MuteVideoPublish=5",
       {"MuteVideoPublish:[true,1]"}, Ret("5"), ""},
      {"SetBeautifyParam", R"({"type":1})", "", {}, "F1:", ""},
      {"LogoutChannel", "", "", {"LogoutChannel:[]"}, Ret("true"), "zego::LogoutChannel"},
      {"UninitSDK", "", "", {"UninitSDK:[]"}, Ret("true"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    // Drops the calls of the fixture's start and of the row before, since the record is compared
    // whole.
    script::ClearCalls();
    if (!c.rule.empty()) {
      // AddPublishTarget=3 is split at position 16 into the method's name and the JSON text 3.
      // Parsing the second part keeps its type, so a rule can return false as well as a number.
      const size_t equals = c.rule.find('=');
      Json::Value result;
      ASSERT_TRUE(platform::base::ParseJson(c.rule.substr(equals + 1), &result));
      // The 1 limits the rule to a single call, so it does not carry over to a later row.
      script::SetRule(c.rule.substr(0, equals), result, 1);
    }
    // Only lines written from here on are searched, so an equal line from an earlier row cannot
    // satisfy this one.
    const size_t logs = LogTexts().size();
    EXPECT_EQ(Answer(c.method, c.params), c.answer);
    EXPECT_EQ(CallsSeen(), c.calls);
    if (!c.log.empty()) {
      // Presence is enough: the method may write other lines besides this one.
      EXPECT_TRUE(Contains(LogsSince(logs), c.log)) << c.log;
    }
  }
}

TEST_F(EngineMethods, ParameterKindsAreCheckedStrictly) {
  // The limits come from the width of each number. mode is unsigned, so 4294967295 passes and both
  // 4294967296 and -1 fail; nType is signed, so -2147483648 passes and 2147483648 fails. A number
  // written 1.0 counts as whole, 1.5 does not, and neither numbers nor text are taken for
  // booleans.
  struct Case {
    std::string method;
    // Empty text, an array and 3000 unclosed brackets are refused where a method needs members.
    // UploadLog takes none, so even text that is not JSON is accepted. An optional member such as
    // videoLayer is still checked when it is given.
    std::string params;
    bool accepted;
  } cases[] = {
      {"SetViewMode", R"({"mode":-1,"uiChnIndex":0})", false},
      {"SetViewMode", R"({"mode":1.5,"uiChnIndex":0})", false},
      {"SetViewMode", R"({"mode":1.0,"uiChnIndex":0})", true},
      {"SetViewMode", R"({"mode":4294967296,"uiChnIndex":0})", false},
      {"SetViewMode", R"({"mode":4294967295,"uiChnIndex":0})", true},
      {"SetBusinessType", R"({"nType":2147483648})", false},
      {"SetBusinessType", R"({"nType":1.5})", false},
      {"SetBusinessType", R"({"nType":-2147483648})", true},
      {"SetUseTestEnv", R"({"bTestEnv":1})", false},
      {"SetUseTestEnv", R"({"bTestEnv":"true"})", false},
      {"SetConfig", R"({"config":5})", false},
      {"SetBusinessType", "", false},
      {"SetBusinessType", "[1]", false},
      {"SetBusinessType", std::string(3000, '[') , false},
      {"ActivateVideoPlayStream", R"({"nChannelIdx":0,"bActive":true,"videoLayer":"1"})", false},
      {"UploadLog", "[]", true},
      {"UploadLog", "not json", true},
  };
  for (const auto& c : cases) {
    // Cut to 60 characters so that the row of 3000 brackets does not flood the failure message.
    SCOPED_TRACE(c.method + " " + c.params.substr(0, 60));
    script::ClearCalls();
    const std::string answer = Answer(c.method, c.params);
    if (c.accepted) {
      // Only success matters here; the table above checks the full answers.
      EXPECT_EQ(answer.substr(0, 2), "S:");
    } else {
      // A refusal repeats the parameters unchanged after the code, and nothing may have reached
      // the SDK by then.
      EXPECT_EQ(answer, "F2:" + c.params);
      EXPECT_TRUE(script::Calls().empty());
    }
  }
}

TEST_F(EngineMethods, PlayChannelMutesAreSticky) {
  // Both switches are turned off while nothing plays on the channel, so what the later play does
  // can only come from what the plugin kept for channel 1.
  ASSERT_EQ(Answer("ActivateAudioPlayStream", R"({"nChannelIdx":1,"bActive":false})"),
            Ret("0"));
  ASSERT_EQ(Answer("ActivateVideoPlayStream", R"({"nChannelIdx":1,"bActive":false})"),
            Ret("0"));
  // Removes the two switch calls, which would otherwise stand in front of the play's own calls.
  script::ClearCalls();
  ASSERT_EQ(Answer("PlayStream", R"({"pszStreamID":"s","uiChnIndex":1})"), Ret("true"));
  // The order is part of the check. The volume goes to 0 before the stream starts, so it is silent
  // from its first moment, and both switches are applied again once it plays. The last -1 is the
  // video layer, which the page did not give.
  EXPECT_EQ(CallsSeen(), (std::vector<std::string>{
                             "SetPlayVolume:[0,1]", "PlayStream:[\"s\",1,null]",
                             "ActivateAudioPlayStream:[1,false]",
                             "ActivateVideoPlayStream:[1,false,-1]"}));
  EXPECT_TRUE(HasLog("zego::PlayStreampszStreamID=s uiChnIndex=1 SetPlayVolume= 0"));
  EXPECT_TRUE(HasLog("zego::PlayStreampszStreamID=s uiChnIndex=1"));
  // Switched on again, a later play of the channel is heard.
  ASSERT_EQ(Answer("ActivateAudioPlayStream", R"({"nChannelIdx":1,"bActive":true})"), Ret("0"));
  script::ClearCalls();
  ASSERT_EQ(Answer("PlayStream", R"({"pszStreamID":"t","uiChnIndex":1})"), Ret("true"));
  // The volume comes first again, now at 100, because the kept switch is on. The video switch is
  // still off, so only the front of the list is compared.
  EXPECT_EQ(CallsSeen().front(), "SetPlayVolume:[100,1]");
  // Reads the volume the scripted SDK holds for the channel, not just the call that set it.
  EXPECT_EQ(script::PlayVolume(1), 100);
}

// A play that names an rtmp address passes it to the SDK in an extra info object and raises an
// event of its own with the page's parameters in it.
TEST_F(EngineMethods, PlayStreamFromRtmpStoresItsParametersAndRaisesStateZero) {
  script::ClearCalls();
  ASSERT_EQ(Answer("PlayStream",
                   R"({"pszStreamID":"r","uiChnIndex":2,"rtmp":"rtmp://x","extra":1})"),
            Ret("true"));
  // The object must live until PlayStream has returned and be destroyed after it: sooner would
  // hand the SDK a dead object, and never would leak one per play. No switch was set on channel 2,
  // so no volume or switch call appears in the list.
  EXPECT_EQ(CallsSeen(), (std::vector<std::string>{
                             "zego_stream_extra_info_create:[]",
                             "zego_stream_extra_info_add_rtmp_url:[\"object\",\"rtmp://x\"]",
                             "PlayStream:[\"r\",2,[\"rtmp://x\"]]",
                             "zego_stream_extra_info_destroy:[\"object\"]"}));
  EXPECT_EQ(script::RtmpUrlOfPlay(2), "rtmp://x");
  // back() on an empty list is undefined, so the test stops here if no event came.
  ASSERT_FALSE(Events().empty());
  // The page's members are carried through whole, including extra, which the SDK call has no place
  // for. The plugin adds eState 0 and empty user and channel IDs.
  EXPECT_EQ(Events().back(),
            "OnZegoPlayStateUpdate|{\n\t\"eState\" : 0,\n\t\"extra\" : 1,\n\t\"pszChannelID\" : "
            "\"\",\n\t\"pszStreamID\" : \"r\",\n\t\"pszUserID\" : \"\",\n\t\"rtmp\" : "
            "\"rtmp://x\",\n\t\"uiChnIndex\" : 2\n}\n");
  const std::string bad = R"({"pszStreamID":"r","uiChnIndex":2,"rtmp":5})";
  EXPECT_EQ(Answer("PlayStream", bad), "F2:" + bad);
}

TEST_F(EngineMethods, StopPlayStreamErasesTheLowerChannelFirstAndAlwaysRaisesStateOne) {
  // One stream on two channels makes two entries, which is what lets two stops each erase one.
  ASSERT_EQ(Answer("PlayStream", R"({"pszStreamID":"s","uiChnIndex":0})"), Ret("true"));
  ASSERT_EQ(Answer("PlayStream", R"({"pszStreamID":"s","uiChnIndex":1})"), Ret("true"));
  // This line is the visible sign that an entry was removed. It names the stream but not the
  // channel, so the count tells how many entries went and not which.
  const std::string erased = "zego::StopPlayStreampszStreamID=s playstream_infos_.erase(iter)";
  auto count = [&] {
    const auto lines = LogTexts();
    return std::count(lines.begin(), lines.end(), erased);
  };
  // The first stop is refused by the SDK and answered with false, yet the entry is erased all the
  // same, so the count is already 1.
  script::SetRule("StopPlayStream", false, 1);
  ASSERT_EQ(Answer("StopPlayStream", R"({"pszStreamID":"s"})"), Ret("false"));
  EXPECT_EQ(count(), 1);
  ASSERT_EQ(Answer("StopPlayStream", R"({"pszStreamID":"s"})"), Ret("true"));
  // Nothing is left to erase by now. The call still succeeds, and the count stays at 2 after three
  // stops.
  ASSERT_EQ(Answer("StopPlayStream", R"({"pszStreamID":"s"})"), Ret("true"));
  EXPECT_EQ(count(), 2);
  EXPECT_TRUE(HasLog("zego::StopPlayStream\xEF\xBC\x9ApszStreamID=s"));
  // The event does not depend on the outcome: it is counted for the refused stop, for the
  // successful one and for the one that found no entry, 3 in all.
  int state_one = 0;
  for (const auto& event : Events())
    if (event.find("OnZegoPlayStateUpdate|") == 0 && event.find("\"eState\" : 1") != std::string::npos)
      ++state_one;
  EXPECT_EQ(state_one, 3);
}

TEST_F(EngineMethods, SecondLoginAnswersEmptyAndRaisesAnEmptyLoginEvent) {
  const std::string params = R"({"pszUserID":"u","pszUserName":"n","pszChannelID":"c","nNetType":0})";
  ASSERT_EQ(Answer("LoginChannel", params), Ret("true"));
  // The SDK reports the first login on its own thread once the room has
  // answered, which may come after the second call's event: wait for it, and
  // then take the last login event (the room may still report its counts).
  auto logins = [&] {
    // Collected anew on each call, since events can still arrive from the SDK's thread.
    std::vector<std::string> found;
    for (const std::string& event : Events()) {
      // Searching backwards from position 0 can match only at the start, so this is a test for the
      // prefix.
      if (event.rfind("OnLoginChannel|", 0) == 0)
        found.push_back(event);
    }
    return found;
  };
  ASSERT_TRUE(zarn_testing::WaitUntil([&] {
    for (const std::string& event : logins()) {
      // The user ID tells the SDK's report of the first login from the event of a second call,
      // whose IDs are empty.
      if (event.find("\"pszUserID\" : \"u\"") != std::string::npos)
        return true;
    }
    return false;
  }));
  script::ClearCalls();
  // The parameters are not JSON, and the call still succeeds with empty text. Once logged in, the
  // plugin answers without reading them or calling the SDK.
  EXPECT_EQ(Answer("LoginChannel", "not even json"), "S:");
  EXPECT_TRUE(script::Calls().empty());
  // The event looks like a successful login, with error code 0, but names neither user nor
  // channel.
  EXPECT_EQ(logins().back(),
            "OnLoginChannel|{\n\t\"pszChannelID\" : \"\",\n\t\"pszUserID\" : \"\",\n\t"
            "\"uiErrorCode\" : 0\n}\n");
}

// The same valid parameters are refused while the engine runs and accepted after UninitSDK, so the
// first failure comes from the state and not from the text.
TEST_F(EngineMethods, InitSdkChecksItsSizeAndTheEngineState) {
  EXPECT_EQ(Answer("InitSDK", R"({"uiAppID":1,"pBufAppSignature":"abc","nSignatureSize":3})"),
            "F-1:");
  // A size beyond the text would have the SDK read past it.
  const std::string long_size = R"({"uiAppID":1,"pBufAppSignature":"abc","nSignatureSize":64})";
  // The text has 3 characters and the size says 64. The engine is still running here, yet the code
  // is 2 and not -1, so the size is checked before the state.
  EXPECT_EQ(Answer("InitSDK", long_size), "F2:" + long_size);
  ASSERT_EQ(Answer("UninitSDK", ""), Ret("true"));
  script::ClearCalls();
  EXPECT_EQ(Answer("InitSDK", R"({"uiAppID":1,"pBufAppSignature":"abc","nSignatureSize":3})"),
            Ret("true"));
  // The signature must arrive with exactly the 3 bytes that nSignatureSize names.
  EXPECT_EQ(script::InitSignature(), "abc");
}

TEST_F(EngineMethods, InitPlatformAndSetAudioPrep2AreAnsweredOnce) {
  for (const char* method : {"InitPlatform", "SetAudioPrep2"}) {
    // The callback object is kept, where Answer would give back only one text, so that the number
    // of answers can be checked.
    auto callback = Call(method, "");
    ASSERT_TRUE(callback->WaitForAnswers(1));
    // A later answer to another call proves no second answer is on its way.
    ASSERT_EQ(Answer("GetMaxPlayChannelCount", ""), Ret("12"));
    // Asserted before the entry is read. A second answer sent by these methods would show up here
    // as a count of 2.
    ASSERT_EQ(callback->answers().size(), 1u);
    EXPECT_EQ(callback->answers()[0].text, "{\n\t\"ret\" : 0\n}\n");
  }
}

// Publishing with a numeric classType of 0 also starts the audio observer and the selected audio
// recording.
TEST_F(EngineMethods, StartPublishStartsTheClassAudioOnlyForClassTypeZero) {
  struct Case {
    // Spliced in before the closing brace, hence the leading comma. The empty row leaves the
    // member out altogether, and the text "0" must not pass for the number.
    std::string class_type;
    // A refused publish is answered with false but still starts the audio when the class type is
    // 0.
    bool publish_refused;
    bool observer;
  } cases[] = {{",\"classType\":0", false, true},
               {",\"classType\":0", true, true},
               {",\"classType\":1", false, false},
               {",\"classType\":\"0\"", false, false},
               {"", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.class_type);
    script::ClearCalls();
    if (c.publish_refused)
      script::SetRule("StartPublish2", false, 1);
    EXPECT_EQ(Answer("StartPublish2", R"({"pszTitle":"Tom's class","pszStreamID":"a1","seq":1,)"
                                      R"("idx":0,"flag":2)" + c.class_type + "}"),
              Ret(c.publish_refused ? "false" : "true"));
    // The SDK takes the values in another order than the page names them: flag 2 comes before seq
    // 1, and idx 0 is last. Swapping flag and seq would show here because they differ.
    EXPECT_EQ(CallArgs("StartPublish2"), std::vector<std::string>{"[\"Tom's class\",\"a1\",2,1,0]"});
    // The two audio calls go together: both are made once or neither is made.
    EXPECT_EQ(CallArgs("StartAudioObserver").size(), c.observer ? 1u : 0u);
    EXPECT_EQ(CallArgs("EnableSelectedAudioRecord").size(), c.observer ? 1u : 0u);
    if (c.observer) {
      // None of these values come from the page's parameters, so they must be the same for each
      // class that starts the audio.
      EXPECT_EQ(CallArgs("StartAudioObserver")[0], "[13,44100,1]");
    }
  }
  // The rows differ only in classType, which is not logged, so one check after the loop is enough.
  EXPECT_TRUE(HasLog("zego::StartPublish2 pszTitleTom's class pszStreamIDa1 seq1idx=0flag=2"));
}

TEST_F(EngineMethods, PublishMutesAreRememberedOnlyWhenTheSdkAccepts) {
  // Any result other than 0 counts as a refusal for the mute. The 3 is passed on in the answer,
  // and the mute must not be remembered.
  script::SetRule("MuteAudioPublish", 3, 1);
  EXPECT_EQ(Answer("MuteStreamAudio", R"({"mute":true})"), Ret("3"));
  // The query takes no parameters, so text that is not JSON does no harm and the kept state is
  // answered.
  EXPECT_EQ(Answer("IsStreamAudioMuted", "garbage"), Ret("false"));
  // The rule is used up by now, so the same call gets 0 from the SDK and the mute is kept.
  EXPECT_EQ(Answer("MuteStreamAudio", R"({"mute":true})"), Ret("0"));
  EXPECT_EQ(Answer("IsStreamAudioMuted", ""), Ret("true"));
  // Audio and video are kept apart, so the video mute is set and asked for by itself.
  EXPECT_EQ(Answer("MuteStreamVideo", R"({"mute":true})"), Ret("0"));
  EXPECT_EQ(Answer("IsStreamVideoMuted", ""), Ret("true"));
  // The result is logged for the refused call as well, and the query logs its parameters just as
  // they came.
  EXPECT_TRUE(HasLog("[MediaStreamEngine::OnCallMethod_MuteStreamAudio] ret: 3"));
  EXPECT_TRUE(HasLog("[MediaStreamEngine::OnCallMethod_IsStreamAudioMuted] params: garbage"));
}

TEST_F(EngineMethods, PagePathsStayInsideTheClientsFolders) {
  // The allowed folders are looked for below the client's data folder, which is a temporary one in
  // this test.
  const std::string root = app_data_.path();
  // mkdir makes one level at a time, so the parent has to come first.
  mkdir((root + "/zarnclient").c_str(), 0700);
  mkdir((root + "/zarnclient/tarvolesk").c_str(), 0700);
  const std::string mark = app_data_.WriteFile("zarnclient/tarvolesk/mark.png", "png");
  const std::string link = root + "/zarnclient/tarvolesk/link.png";
  // The link's own name lies inside the allowed folder while its target does not, so a check on
  // the text of the path alone would let it through.
  ASSERT_EQ(symlink("/etc/passwd", link.c_str()), 0);
  // A link to the mark inside the folder: the SDK gets the mark's own path.
  const std::string inner = root + "/zarnclient/tarvolesk/inner.png";
  ASSERT_EQ(symlink(mark.c_str(), inner.c_str()), 0);
  // Links planted inside zego_log: one leading out of it, one within it.
  zarn_testing::TempFolder outside;
  mkdir((root + "/zego_log").c_str(), 0700);
  mkdir((root + "/zego_log/real").c_str(), 0700);
  // The target is a real folder elsewhere, so a refusal can only come from where the link leads
  // and not from a missing folder.
  ASSERT_EQ(symlink(outside.path().c_str(), (root + "/zego_log/out").c_str()), 0);
  ASSERT_EQ(symlink((root + "/zego_log/real").c_str(), (root + "/zego_log/in").c_str()), 0);
  // A link whose target does not exist yet: a folder made there later would
  // receive the log.
  const std::string not_yet = root + "/zego_log/real/not-yet";
  ASSERT_EQ(symlink(not_yet.c_str(), (root + "/zego_log/dangling").c_str()), 0);
  struct Case {
    std::string method;
    // The refused log folders include one that climbs out with two dots, a relative path, and
    // zego_logger, which starts with the allowed name but is another folder; comparing prefixes
    // without the separator would accept it.
    std::string params;
    // The SDK gets the resolved path with a slash at its end, so zego_log/in/sub becomes
    // zego_log/real/sub/. A logFileSize left out becomes 5242880, which is 5 times 1024 times
    // 1024, and a given 10 is passed on. A water mark must be a file: the folder that holds it is
    // refused.
    std::string sdk_argument;  // "" when refused
  } cases[] = {
      {"SetLogLevel", R"({"level":4,"pszLogDir":")" + root + R"(/zego_log/sub"})",
       "[4,\"" + root + "/zego_log/sub/\",5242880,null]"},
      {"SetLogLevel", R"({"level":4,"pszLogDir":")" + root + R"(/zarnclient/tarvolesk","logFileSize":10})",
       "[4,\"" + root + "/zarnclient/tarvolesk/\",10,null]"},
      {"SetLogLevel", R"({"level":4,"pszLogDir":"/etc"})", ""},
      {"SetLogLevel", R"({"level":4,"pszLogDir":")" + root + R"(/zego_log/../../x"})", ""},
      {"SetLogLevel", R"({"level":4,"pszLogDir":"zegolog"})", ""},
      {"SetLogLevel", R"({"level":4,"pszLogDir":")" + root + R"(/zego_logger"})", ""},
      {"SetLogLevel", R"({"level":4,"pszLogDir":")" + root + R"(/zego_log/out"})", ""},
      {"SetLogLevel", R"({"level":4,"pszLogDir":")" + root + R"(/zego_log/out/sub"})", ""},
      {"SetLogLevel", R"({"level":4,"pszLogDir":")" + root + R"(/zego_log/dangling"})", ""},
      {"SetLogLevel", R"({"level":4,"pszLogDir":")" + root + R"(/zego_log/dangling/sub"})", ""},
      {"SetLogLevel", R"({"level":4,"pszLogDir":")" + root + R"(/zego_log/in/sub"})",
       "[4,\"" + root + "/zego_log/real/sub/\",5242880,null]"},
      {"SetWaterMarkImagePath", R"({"filePath":")" + mark + R"(","idx":0})",
       "[\"" + mark + "\",0]"},
      {"SetWaterMarkImagePath", R"({"filePath":")" + inner + R"(","idx":0})",
       "[\"" + mark + "\",0]"},
      {"SetWaterMarkImagePath", R"({"filePath":"/etc/passwd","idx":0})", ""},
      {"SetWaterMarkImagePath", R"({"filePath":")" + link + R"(","idx":0})", ""},
      {"SetWaterMarkImagePath", R"({"filePath":")" + root + R"(/zarnclient/tarvolesk","idx":0})",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    script::ClearCalls();
    const std::string answer = Answer(c.method, c.params);
    if (c.sdk_argument.empty()) {
      // A refused path comes back in the answer as the page wrote it, and the SDK never hears of
      // it.
      EXPECT_EQ(answer, "F2:" + c.params);
      EXPECT_TRUE(script::Calls().empty());
    } else {
      EXPECT_EQ(answer.substr(0, 2), "S:");
      // Comparing the whole list also shows that the SDK was called once and not first with the
      // unresolved path.
      EXPECT_EQ(CallArgs(c.method), std::vector<std::string>{c.sdk_argument});
    }
  }
  struct stat made;
  // The two dangling rows must be refused without making the link's missing target. lstat looks at
  // that name itself, so a failure means that nothing was put there.
  EXPECT_NE(0, lstat(not_yet.c_str(), &made));
}

}  // namespace
}  // namespace brenlow_testing
