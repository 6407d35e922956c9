// The page methods of mixing, side information, the external audio device
// and auxiliary audio, against the simulated SDK in this process.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/json.h"
#include "plugins/brenlow/tests/media_methods_fixture.h"
#include "plugins/brenlow/zego_media_stream_engine.h"
#include "zego/zego_script.h"

namespace brenlow_testing {
namespace {

namespace script = platform::zego::script;

// Drives page methods by name with JSON parameters, then compares the calls the simulated SDK
// recorded and the answer the page gets. One test walks a long table of small methods in order.
// The other two send whole mix configurations through a fixture that overlays changes on one valid
// baseline and reads back what the SDK was given. Accepted calls answer a Ret value, while refused
// ones answer F2: followed by the parameters. The recorded calls are shared state, so the mix
// tests clear them before each request they inspect.
TEST_F(MediaMethods, MixingSideInformationExternalAudioAndAux) {
  // Row order matters: the first StopCapture of channel 1 answers 0 because StartAudioExCapture
  // started that channel a few rows earlier, and the second answers 2 because it is already
  // stopped. StartCapture and StartAudioExCapture reach the same SDK function but report failure
  // differently: for channel 7 the first hands the code 3 to the page, the second logs it and
  // answers F2. SetAudioAuxSource puts a 1 ahead of the page's source, and SendMediaSideInfo cuts
  // "hello" to the 4 bytes of dataLen.
  Run({
      {"SetMixStreamOutputAudioConfig", R"({"config":1})", "", {}, Ret("0"), ""},
      {"SetMixEnginePlayoutVolume", R"({"volume":50})", "", {}, Ret("0"), ""},
      {"MixEnginePlayout",
       R"({"bEnable":true})",
       "MixEnginePlayout=3",
       {"MixEnginePlayout:[true]"},
       Ret("3"),
       ""},
      {"EnableMixSystemPlayout",
       R"({"bEnable":true})",
       "",
       {"EnableMixSystemPlayout:[true]"},
       Ret("0"),
       ""},
      // Entries past the array are 0.
      {"SetAudioMixMode",
       R"({"mixMode":1,"channels":[4,5],"num":3})",
       "",
       {"SetAudioMixMode:[1,[4,5,0],3]"},
       Ret("true"),
       "[MediaStreamEngine::OnCallMethod_SetAudioMixMode] ret: 1"},
      {"SetAudioMixMode",
       R"({"mixMode":1,"channels":[4,5],"num":1})",
       "",
       {"SetAudioMixMode:[1,[4],1]"},
       Ret("true"),
       ""},
      {"SetAudioMixMode",
       R"({"mixMode":9,"channels":[],"num":0})",
       "SetAudioMixMode=false",
       {"SetAudioMixMode:[9,[],0]"},
       R"(F2:{"mixMode":9,"channels":[],"num":0})",
       "[MediaStreamEngine::OnCallMethod_SetAudioMixMode] ret: 0"},
      {"SetMediaSideFlags",
       R"({"bStart":true,"bOnlyAudioPublish":false,"mediaInfoType":2,"seiSendType":1,"idx":0})",
       "",
       {"SetMediaSideFlags:[true,false,2,1,0]"},
       Ret("0"),
       ""},
      {"SendMediaSideInfo",
       R"({"inData":"hello","dataLen":4,"bPacket":false,"idx":0})",
       "",
       {"SendMediaSideInfo:[\"hell\",4,false,0]"},
       Ret("0"),
       ""},
      {"SetMediaSideCallback", "", "", {"SetMediaSideCallback:[\"object\"]"}, Ret("0"), ""},
      {"EnableExternalAudioDevice",
       R"({"bEnable":true})",
       "",
       {"zego_external_audio_device_enable:[true]"},
       Ret("0"),
       ""},
      {"SetAudioSrcForAuxiliaryPublishChannel",
       R"({"type":1})",
       "",
       {"zego_external_audio_device_set_audio_src_for_auxiliary_publish_channel:[1]"},
       Ret("0"),
       ""},
      {"StartCapture",
       R"({"publish_channel":7})",
       "",
       {"zego_external_audio_device_start_capture:[7]"},
       Ret("3"),
       ""},
      {"StartAudioExCapture",
       R"({"channel":7})",
       "",
       {"zego_external_audio_device_start_capture:[7]"},
       R"(F2:{"channel":7})",
       "[MediaStreamEngine::OnCallMethod_StartAudioExCapture] ret: 3 channel: 7"},
      {"StartAudioExCapture",
       R"({"channel":1})",
       "",
       {"zego_external_audio_device_start_capture:[1]"},
       Ret("0"),
       "[MediaStreamEngine::OnCallMethod_StartAudioExCapture] ret: 0 channel: 1"},
      {"StopCapture",
       R"({"publish_channel":1})",
       "",
       {"zego_external_audio_device_stop_capture:[1]"},
       Ret("0"),
       ""},
      {"StopCapture",
       R"({"publish_channel":1})",
       "",
       {"zego_external_audio_device_stop_capture:[1]"},
       Ret("2"),
       ""},
      {"StartRender", "", "", {"zego_external_audio_device_start_render:[]"}, Ret("0"), ""},
      {"StopRender", "", "", {"zego_external_audio_device_stop_render:[]"}, Ret("0"), ""},
      {"SetAudioAuxSource",
       R"({"source":2})",
       "",
       {"zego_external_audio_device_set_audio_source:[1,2]"},
       Ret("0"),
       "[MediaStreamEngine::OnCallMethod_SetAudioAuxSource] ret: 0 source: 2"},
      {"SetAudioAuxSource",
       R"({"source":-1})",
       "",
       {"zego_external_audio_device_set_audio_source:[1,-1]"},
       R"(F2:{"source":-1})",
       "[MediaStreamEngine::OnCallMethod_SetAudioAuxSource] ret: 3 source: -1"},
      {"SetAUXAudioType",
       R"({"type":3})",
       "",
       {},
       Ret("0"),
       "[MediaStreamEngine::OnCallMethod_SetAUXAudioType] type: 3"},
      {"EnableAux", R"({"bEnable":true})", "", {"EnableAux:[true]"}, Ret("true"), ""},
      {"SetAuxCallback", "", "", {"SetAuxCallback:[\"object\"]"}, Ret("true"), ""},
      {"SetAuxVolume", R"({"volume":30})", "", {"SetAuxVolume:[30]"}, Ret("0"), ""},
      {"MuteLocalBackground", R"({"bMute":true})", "", {"MuteAux:[true]"}, Ret("true"), ""},
  });
  // The SetAUXAudioType row expects no SDK call, so its effect can only be checked on the engine,
  // which must hold the 3 that row passed.
  EXPECT_EQ(impl_->engine()->aux_audio_type(), 3);
  EXPECT_EQ(Answer("EnableExternalAudioDevice", R"({"bEnable":false})"), Ret("0"));
}

// Pairs the two ends of a mix request: Params builds what the page sends, Received returns what
// came out at the SDK.
class MixStream : public MediaMethods {
 protected:
  // A complete configuration with |extra| members added or replaced.
  static std::string Params(const std::string& extra, int seq = 4) {
    // The counts agree with the data: one input stream, and two bytes of user data for "ud". A
    // case that changes one side alone therefore creates a mismatch on purpose. nChannels is left
    // out so that its default shows.
    Json::Value config = Parse(
        R"({"szOutputStream":"mix1","bOutputIsUrl":false,"nOutputFps":15,"nOutputBitrate":800,
            "nOutputAudioBitrate":48000,"nOutputWidth":640,"nOutputHeight":360,
            "nOutputAudioConfig":1,"nInputStreamCount":1,"pUserData":"ud","nLenOfUserData":2,
            "pInputStreamList":[{"szStreamID":"s1","layout":{"top":1,"left":2,"bottom":3,
            "right":4}}],"pOutputBackgroundImage":"bg"})");
    const Json::Value changes = Parse(extra.empty() ? "{}" : extra);
    for (const auto& name : changes.getMemberNames()) {
      // The text "<absent>" is a marker for removing a member, so it cannot be sent as a value.
      // Other members are replaced whole, not merged: a new pInputStreamList drops "s1".
      if (changes[name].isString() && changes[name].asString() == "<absent>")
        config.removeMember(name);
      else
        config[name] = changes[name];
    }
    // seq sits beside config, not inside it, and reaches the SDK as a separate argument.
    Json::Value params;
    params["config"] = config;
    params["seq"] = seq;
    return platform::base::WriteCompactJson(params);
  }
  // The configuration the SDK received.
  Json::Value Received() {
    const auto calls = script::Calls("MixStream");
    // With no recorded call this gives a null value, so the comparisons that follow fail instead
    // of reading past an empty list.
    return calls.empty() ? Json::Value() : calls.back().args[0];
  }
};

TEST_F(MixStream, ConfigurationReachesTheSdkAndItsResultComesAsAnEvent) {
  script::ClearCalls();
  ASSERT_EQ(Answer("MixStream", Params("")), Ret("true"));
  const Json::Value config = Received();
  EXPECT_EQ(config["szOutputStream"], "mix1");
  // Params sends no nChannels, so this 1 is the engine's default.
  EXPECT_EQ(config["nChannels"], 1);
  EXPECT_EQ(config["pUserData"], "ud");
  EXPECT_EQ(config["pOutputBackgroundImage"], "bg");
  // The four distinct numbers pin the layout order as top, left, bottom, right; a swapped pair
  // would show. Members the page left out of the stream arrive as 0.
  EXPECT_EQ(platform::base::WriteCompactJson(config["pInputStreamList"]),
            R"([{"layout":[1,2,3,4],"nContentControl":0,"szStreamID":"s1","uSoundLevelID":0}])");
  EXPECT_EQ(script::Calls("MixStream").back().args[1], 4);
  EXPECT_TRUE(HasLog("zego::MixStreamstart parse ZegoMixStreamConfig"));
  // "s1" is published by nobody.
  ASSERT_TRUE(script::WaitCallbacksIdle());
  // Without this flag the loop would pass when no mix event arrived at all.
  bool found = false;
  for (const auto& event : Events()) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test on
    // the event's name.
    if (event.rfind("IZegoMixStreamOnMixStream|", 0) != 0)
      continue;
    found = true;
    EXPECT_NE(event.find("\"nNonExistsStreamCount\" : 1"), std::string::npos) << event;
    EXPECT_NE(event.find("\"s1\""), std::string::npos) << event;
  }
  EXPECT_TRUE(found);
}

TEST_F(MixStream, InputCountsAndUserDataTable) {
  struct MixCase {
    std::string extra;
    bool accepted;
    // The text "null" stands for an empty list here.
    std::string inputs;  // compact, when accepted
    Json::Value user_data;
    int user_data_length;
  } cases[] = {
      {R"({"nInputStreamCount":0,"pInputStreamList":[]})", true, "null", "ud", 2},
      {R"({"nInputStreamCount":2})", true,
       R"([{"layout":[1,2,3,4],"nContentControl":0,"szStreamID":"s1","uSoundLevelID":0},)"
       R"({"layout":[0,0,0,0],"nContentControl":0,"szStreamID":"","uSoundLevelID":0}])",
       "ud", 2},
      {R"({"pUserData":"","nLenOfUserData":9})", true,
       R"([{"layout":[1,2,3,4],"nContentControl":0,"szStreamID":"s1","uSoundLevelID":0}])",
       Json::Value(), 0},
      {R"({"nInputStreamCount":-1})", false, "", Json::Value(), 0},
      {R"({"nInputStreamCount":65})", false, "", Json::Value(), 0},
      {R"({"nLenOfUserData":3})", false, "", Json::Value(), 0},
      {R"({"nLenOfUserData":-1})", false, "", Json::Value(), 0},
      {R"({"pOutputBackgroundImage":"<absent>"})", false, "", Json::Value(), 0},
      {R"({"nChannels":"2"})", false, "", Json::Value(), 0},
      {R"({"bWithSoundLevel":1})", false, "", Json::Value(), 0},
  };
  // A count of 2 with one listed stream is accepted and padded with a blank second entry, while -1
  // and 65 are refused. A user data length of 3 is refused for the two bytes of "ud", yet 9 is
  // accepted with empty user data and arrives as length 0.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extra);
    script::ClearCalls();
    // Kept in a variable because a refusal must echo this exact text.
    const std::string params = Params(c.extra);
    const std::string answer = Answer("MixStream", params);
    if (!c.accepted) {
      EXPECT_EQ(answer, "F2:" + params);
      // A refused configuration must be stopped before any SDK call, not merely answered with an
      // error.
      EXPECT_TRUE(script::Calls().empty());
      continue;
    }
    EXPECT_EQ(answer, Ret("true"));
    const Json::Value config = Received();
    const Json::Value& inputs = config["pInputStreamList"];
    // empty() is true for both a null value and an empty array, so either form satisfies the row
    // with no inputs.
    EXPECT_EQ(inputs.empty() ? std::string("null") : platform::base::WriteCompactJson(inputs),
              c.inputs);
    EXPECT_EQ(config["pUserData"], c.user_data);
    EXPECT_EQ(config["nLenOfUserData"], c.user_data_length);
  }
}

}  // namespace
}  // namespace brenlow_testing
