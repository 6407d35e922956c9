/*
 * Drives the plug-in's start and stop through text commands and checks what reaches a scripted SDK
 * and a fake host. Initialize() has to come first; after it, Answer() passes a command name with
 * JSON params and returns a reply starting with "S:" for success or "F2:", "F3:" or "F4:" for
 * failure. The script records the SDK calls with their arguments, while host_ records log folders,
 * media providers and recovery registrations. Recorded calls pile up within a test, so tests that
 * count calls after a later step clear them first.
 */
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugins/brenlow/tests/brenlow_test_support.h"
#include "platform/base/json.h"
#include "zego/zego_script.h"

namespace brenlow_testing {
namespace {

namespace script = platform::zego::script;

using EngineStart = BrenlowTest;

// The log level is expected twice, first with the bare name "zegolog" and then with the folder
// under the app data path, and both come before InitSDK. The callback setters up to
// SetNetTypeCallback also precede InitSDK, whereas the audio observer and media side callbacks
// follow it.
TEST_F(EngineStart, StartEngineMakesTheSdkCallsInOrder) {
  ASSERT_EQ(Initialize(), 0);
  ASSERT_EQ(Answer("StartEngine", StartEngineParams(2)), "S:");
  const std::string folder = app_data_.path() + "/zego_log/";
  const std::vector<std::string> expected = {
      "SetLogLevel:[4,\"zegolog\",5242880,null]",
      "SetBusinessType:[2]",
      "SetLogLevel:[4,\"" + folder + "\",5242880,null]",
      "SetVideoRenderType:[2]",
      "SetVideoRenderCallback:[\"object\"]",
      "SetCallback2:[\"object\"]",
      "SetDeviceStateCallback:[\"object\"]",
      "SetAudioRecordCallback:[\"object\"]",
      "SetLiveEventCallback:[\"object\"]",
      "SetSoundLevelCallback:[\"object\"]",
      "SetMixStreamCallback:[\"object\"]",
      "SetNetTypeCallback:[\"object\"]",
      "SetConfig:[\"audio_device_use_unique_id=true\"]",
      "SetConfig:[\"audio_mix_focus_padding=false\"]",
      "SetConfig:[\"av_retry_time=3600\"]",
      "SetConfig:[\"net_first_frame_version=1\"]",
      "SetConfig:[\"emulation_prevention_byte=true\"]",
      "SetConfig:[\"prep_high_pass_filter=true\"]",
      "InitSDK:[1234567,\"object\",32]",
      "SetUseTestEnv:[false]",
      "EnableAux:[false]",
      "EnableAGC:[true]",
      "EnableNoiseSuppress:[true]",
      "EnableMixSystemPlayout:[false]",
      "SetLatencyMode:[1]",
      "SetAudioObserverCallback:[\"object\"]",
      "SetLatencyModeByChannel:[2,1]",
      "SetMediaSideCallback:[\"object\"]",
      "SetAudioDeviceMode:[2]",
      "EnableAEC:[true]",
  };
  std::vector<std::string> seen;
  // Flattens a call to its name plus compact JSON, so values 2 and 1 give
  // "SetLatencyModeByChannel:[2,1]". A callback pointer shows as "object" or null, which keeps
  // addresses out of the comparison.
  for (const auto& call : script::Calls())
    seen.push_back(call.name + ":" + platform::base::WriteCompactJson(call.args));
  // Comparing whole vectors makes an extra, missing, moved or differently parameterised call fail.
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(host_.api().third_log_dirs(), std::vector<std::string>{folder});
  // The reported folder holds the SDK's own log.
  struct stat log_file;
  // An assert, because log_file would be read uninitialised below if stat failed.
  ASSERT_EQ(stat((folder + "zegoavkit.log").c_str(), &log_file), 0);
  EXPECT_GT(log_file.st_size, 0);
  // The 32 bytes run from 0x01 to 0x20 and differ from one another, so a dropped or swapped byte
  // shows.
  EXPECT_EQ(script::InitSignature(), std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b"
                                                 "\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15\x16"
                                                 "\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f\x20",
                                                 32));
  // The info line carries the signature's length, never the signature.
  EXPECT_TRUE(HasLog("zego::Init app_id=1234567app_signkey=<32 bytes>"));
  for (const auto& line : LogTexts())
    EXPECT_EQ(line.find(Signature32()), std::string::npos) << line;
}

// Text that does not parse gets "parse error", while valid JSON of the wrong shape or type, such
// as "[1]" or a quoted app id, gets "params error". A refused InitSDK answers F3 with no message.
TEST_F(EngineStart, FailuresAnswerTheirCodes) {
  struct Case {
    const char* name;
    std::string params;
    bool refuse_init;
    std::string answer;
  } cases[] = {
      {"parse error", "{", false, "F2:json params parse error"},
      {"app id as text", R"({"appId": "1", "businessType": 2})", false, "F2:json params error"},
      {"negative app id", R"({"appId": -1, "businessType": 2})", false, "F2:json params error"},
      {"not an object", "[1]", false, "F2:json params error"},
      {"business type as text", R"({"appId": 1, "businessType": "2"})", false,
       "F2:json params error"},
      {"signature as object", R"({"appId": 1, "appSignature": {}})", false,
       "F2:json params error"},
      {"init refused", StartEngineParams(), true, "F3:"},
  };
  // The cases share one initialized engine, so a rejected start must leave it usable for the next
  // case.
  ASSERT_EQ(Initialize(), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.refuse_init)
      script::SetRule("InitSDK", false, 1);
    EXPECT_EQ(Answer("StartEngine", c.params), c.answer);
  }
  // After the refusal the next start tries InitSDK again and succeeds.
  script::ClearCalls();
  EXPECT_EQ(Answer("StartEngine", StartEngineParams()), "S:");
  // The refused attempt was cleared from the record, so the single call counted here is the new
  // one.
  EXPECT_EQ(script::Calls("InitSDK").size(), 1u);
}

// An absent businessType is accepted and read as 0, unlike one given as text, which is refused
// above. Latency mode follows the type: type 2 gives mode 1 in the first test, type 0 gives mode 0
// here.
TEST_F(EngineStart, MissingBusinessTypeGivesTypeAndLatencyModeZero) {
  ASSERT_EQ(Initialize(), 0);
  ASSERT_EQ(Answer("StartEngine", R"({"appId": 5, "appSignature": ")" + Signature32() + "\"}"),
            "S:");
  EXPECT_EQ(CallArgs("SetBusinessType"), std::vector<std::string>{"[0]"});
  EXPECT_EQ(CallArgs("SetLatencyMode"), std::vector<std::string>{"[0]"});
}

TEST_F(EngineStart, ShortSignatureReachesTheSdkZeroFilled) {
  ASSERT_EQ(Initialize(), 0);
  ASSERT_EQ(Answer("StartEngine", R"({"appId": 5, "appSignature": "AQID"})"), "S:");
  // "AQID" is Base64 for the bytes 1, 2, 3; the other 29 bytes must be zero.
  std::string expected("\x01\x02\x03", 3);
  expected.resize(32, '\0');
  EXPECT_EQ(script::InitSignature(), expected);
  // The length passed on is the full 32, not the 3 bytes decoded.
  EXPECT_EQ(CallArgs("InitSDK"), std::vector<std::string>{"[5,\"object\",32]"});
}

TEST_F(EngineStart, NoEngineBeforeInitialize) {
  // These params are accepted elsewhere, so F4 comes from the missing Initialize() and not from
  // their content.
  EXPECT_EQ(Answer("StartEngine", StartEngineParams()), "F4:");
  EXPECT_EQ(Answer("LoginChannel", "{}"), "F4:");
}

TEST_F(EngineStart, SecondStartRegistersTheProviderAgainWithoutInit) {
  ASSERT_EQ(Initialize(), 0);
  ASSERT_EQ(Answer("StartEngine", StartEngineParams()), "S:");
  ASSERT_EQ(Answer("StartEngine", StartEngineParams()), "S:");
  EXPECT_EQ(script::Calls("InitSDK").size(), 1u);
  // The second start adds a second provider entry although InitSDK stays at one call.
  ASSERT_EQ(host_.media().providers().size(), 2u);
  EXPECT_EQ(host_.media().providers()[0].name, "zego");
  EXPECT_EQ(host_.media().providers()[0].length, 4);

  script::ClearCalls();
  ASSERT_EQ(Answer("DestroyEngine", ""), "S:");
  // Teardown logs out first, even with no login in this test, then detaches the callbacks and ends
  // with UninitSDK, so the callbacks are gone before the SDK shuts down.
  EXPECT_EQ(CallNames(),
            (std::vector<std::string>{
                "LogoutChannel", "SetVideoRenderCallback", "SetCallback2",
                "SetDeviceStateCallback", "SetAudioRecordCallback", "SetLiveEventCallback",
                "SetMixStreamCallback", "SetSoundLevelCallback", "SetNetTypeCallback",
                "SetMediaSideCallback", "SetZegoMediaRecordCallback", "StopAudioObserver",
                "SetAudioObserverCallback", "UninitSDK"}));
  for (const char* setter : {"SetVideoRenderCallback", "SetCallback2", "SetMixStreamCallback"})
    EXPECT_EQ(CallArgs(setter), std::vector<std::string>{"[null]"}) << setter;

  // Clearing again limits the count to the start after DestroyEngine, which must run InitSDK anew
  // and replace the null callbacks with objects.
  script::ClearCalls();
  ASSERT_EQ(Answer("StartEngine", StartEngineParams()), "S:");
  EXPECT_EQ(script::Calls("InitSDK").size(), 1u);
  EXPECT_EQ(CallArgs("SetVideoRenderCallback"), std::vector<std::string>{"[\"object\"]"});
}

TEST_F(EngineStart, InitializeTwiceAndUninitializeWithoutInitializeAnswerMinusOne) {
  EXPECT_EQ(impl_->Uninitialize(), -1);
  ASSERT_EQ(Initialize(), 0);
  EXPECT_EQ(Initialize(), -1);
  // One entry in each list shows that the refused second Initialize() registered nothing more.
  EXPECT_EQ(host_.recovery().registered_heartbeats(), std::vector<std::string>{"zego_ext"});
  EXPECT_EQ(host_.recovery().init_finished(), std::vector<std::string>{"zego_ext"});
}

TEST_F(EngineStart, WithoutMediaOrRecoveryDelegateTheEngineStillStarts) {
  // Both are withheld before Initialize(), since that call already registers the heartbeat; the
  // media provider is registered later, by StartEngine. A missing delegate skips its registration
  // without failing either step.
  host_.withhold_media = true;
  host_.withhold_recovery = true;
  ASSERT_EQ(Initialize(), 0);
  EXPECT_EQ(Answer("StartEngine", StartEngineParams()), "S:");
  EXPECT_TRUE(host_.media().providers().empty());
  EXPECT_TRUE(host_.recovery().registered_heartbeats().empty());
  EXPECT_TRUE(host_.recovery().init_finished().empty());
}

}  // namespace
}  // namespace brenlow_testing
