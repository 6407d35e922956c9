// The extension object and the engine's dispatch: start, stop, the
// extension-level methods, and one answer per call whatever the parameters.
#include <gtest/gtest.h>

#include "plugins/fennick/tests/fennick_fixture.h"

namespace fennick_test {
namespace {

using EngineTest = FennickTest;

// The three refused calls come before the good one, so the provider count at the end covers them
// too.
TEST_F(EngineTest, StartEngineChecksItsParametersAndRegistersTheProvider) {
  Start();
  struct Case {
    std::string params;
    bool success;
    int code;
    std::string text;
  };
  // A text that does not parse and one that parses to the wrong shape share code 2 and differ only
  // in the message; the array "[]" counts as the wrong shape.
  const Case cases[] = {
      {R"({"appId": 5})", false, 2, "json params error"},
      {"{", false, 2, "json params parse error"},
      {"[]", false, 2, "json params error"},
      {R"({"appId": "x"})", true, 0, ""},
  };
  for (const Case& c : cases) {
    zarn_testing::RecordedAnswer answer = Call("StartEngine", c.params);
    EXPECT_EQ(answer.success, c.success) << c.params;
    EXPECT_EQ(answer.code, c.code) << c.params;
    EXPECT_EQ(answer.text, c.text) << c.params;
  }
  std::vector<zarn_testing::RecordedProvider> providers = host_.media().providers();
  // Four calls leave exactly one provider, so a refused start must not add its own.
  ASSERT_EQ(providers.size(), 1u);
  EXPECT_EQ(providers[0].name, "TOOL");
  // The length counts the four letters of "TOOL" without a terminator.
  EXPECT_EQ(providers[0].length, 4);
}

// Stopping keeps the engine object but takes its host away. StartEngine then reports 3 for the
// missing host, while an ordinary method reports 4.
TEST_F(EngineTest, StartEngineAfterUninitializeFindsNoHost) {
  Start();
  Stop();
  zarn_testing::RecordedAnswer answer = Call("StartEngine", R"({"appId": "x"})");
  EXPECT_FALSE(answer.success);
  EXPECT_EQ(answer.code, 3);
  EXPECT_EQ(answer.text, "");
  // The kept engine runs nothing either.
  answer = Call("GetSystemInformation", "{}");
  EXPECT_EQ(answer.code, 4);
}

// A second DestroyEngine succeeds like the first, so a page may repeat it. StartEngine does not
// bring the engine back: even with good parameters it answers 4.
TEST_F(EngineTest, DestroyEngineTwiceThenEveryMethodAnswersNoEngine) {
  Start();
  for (int i = 0; i < 2; ++i) {
    zarn_testing::RecordedAnswer answer = Call("DestroyEngine", "");
    EXPECT_TRUE(answer.success);
    EXPECT_EQ(answer.text, "");
  }
  for (const char* method : {"GetSystemInformation", "StartEngine"}) {
    zarn_testing::RecordedAnswer answer = Call(method, R"({"appId": "x"})");
    EXPECT_FALSE(answer.success) << method;
    EXPECT_EQ(answer.code, 4) << method;
    EXPECT_EQ(answer.text, "") << method;
  }
  // The extension itself is still initialized after its engine is destroyed, so the first
  // Uninitialize succeeds and only the second is refused.
  EXPECT_EQ(extension_->Uninitialize(), 0);
  // The test uninitialized the extension directly instead of through Stop(), so it updates the
  // fixture's flag by hand.
  started_ = false;
  EXPECT_EQ(extension_->Uninitialize(), -1);
}

TEST_F(EngineTest, InitializeTwiceIsRefusedAndAStartAfterUninitializeMakesANewEngine) {
  Start();
  // The refused second Initialize must not disturb the running extension, which is then stopped in
  // the usual way.
  EXPECT_EQ(extension_->Initialize(&host_, &host_.events()), -1);
  Stop();
  ASSERT_EQ(extension_->Initialize(&host_, &host_.events()), 0);
  // This Initialize also bypassed the fixture's Start(), so the flag is set by hand to match.
  started_ = true;
  EXPECT_TRUE(Call("GetNetworkType", "").success);
}

// Method names match by exact case: GetDiskSpace exists, but neither of its other spellings here
// is found. The empty name is handled as unknown too.
TEST_F(EngineTest, UnknownOrWrongCaseMethodAnswersCodeOne) {
  Start();
  for (const char* method : {"getDiskSpace", "GETDISKSPACE", "NoSuchMethod", ""}) {
    zarn_testing::RecordedAnswer answer = Call(method, "{}");
    EXPECT_FALSE(answer.success) << method;
    EXPECT_EQ(answer.code, 1) << method;
    EXPECT_EQ(answer.text, "") << method;
  }
  EXPECT_TRUE(Logged("[ToolEngine::CallMethod] CallMethod not find"));
}

// Both names give the same answer as an unknown method: failure, code 1 and no text.
TEST_F(EngineTest, TheSpeedMethodsAnswerInsteadOfLeavingThePageWaiting) {
  Start();
  for (const char* method : {"GetUploadSpeed", "GetDownloadSpeed"}) {
    zarn_testing::RecordedAnswer answer = Call(method, "{}");
    EXPECT_FALSE(answer.success) << method;
    EXPECT_EQ(answer.code, 1) << method;
    EXPECT_EQ(answer.text, "") << method;
  }
}

// Every method, given members of every JSON type and texts that are no JSON,
// answers exactly once and never ends the process.
TEST_F(EngineTest, EveryMethodAnswersOnceWhateverTheParameterTypes) {
  Json::Value roots(Json::objectValue);
  roots["fennick_public_hosts"] = Json::Value(Json::arrayValue);
  WriteAppJson();
  Start();
  // DestroyEngine is left out on purpose: after it the other calls would answer 4 without their
  // parameters being tried.
  const char* const methods[] = {"GetSysBaseInformation",
                                 "GetDiskSenseParameter",
                                 "GetSystemInformation",
                                 "GetCurCpuMemInfo",
                                 "GetLossDelayInfo",
                                 "StopLossDelayInfo",
                                 "GetSocialLossDelayInfo",
                                 "GetCommonData",
                                 "JumpPage",
                                 "GetPageVersion",
                                 "RemoveDir",
                                 "GetPagePath",
                                 "RemoveFile",
                                 "SaveImgToDesktop",
                                 "GetDNSServer",
                                 "GetNetworkType",
                                 "SetDataReportInfo",
                                 "SetPauseDataReportInfo",
                                 "GetDiskSpace",
                                 "StartEngine"};
  const char* const keys[] = {"status",      "driver",     "pullUrl",      "lineid", "uid",
                              "duration",    "pingType",   "live_ext_ver", "url",    "filePath",
                              "isRemoveDir", "ret_utf8",   "fileName",     "buf",    "pid",
                              "client_id",   "is_mix_end", "appId"};
  // Each value is given to all keys at once, so 7 yields {"status":7,"driver":7,...}. Every method
  // thus meets its own members with each JSON type, among members it does not know.
  const char* const values[] = {"{}", "[1]", "\"t\"", "7", "true", "null", "-1.5"};
  // Six texts that are broken JSON or no object, plus one object for each of the seven values,
  // make 13 texts a method and 260 calls over the 20 methods.
  std::vector<std::string> params = {"", "{", "[]", "\"x\"", "12", "{\"a\":"};
  for (const char* value : values) {
    std::string object = "{";
    for (const char* key : keys) {
      // The object holds only its opening brace before the first key, so a comma goes in front of
      // every later one.
      if (object.size() > 1)
        object += ",";
      object += std::string("\"") + key + "\":" + value;
    }
    params.push_back(object + "}");
  }
  // The calls are issued without waiting for answers, so jobs may overlap. The callbacks are kept
  // in issue order, which the final check relies on.
  std::vector<std::shared_ptr<zarn_testing::RecordingMethodCallback>> callbacks;
  for (const char* method : methods) {
    for (const std::string& text : params)
      callbacks.push_back(CallAsync(method, text));
  }
  for (auto& callback : callbacks)
    ASSERT_TRUE(callback->WaitForAnswers(1, std::chrono::seconds(30)));
  // The stop joins every job; no answer may come after it.
  Stop();
  // The loops repeat the issuing order, so the index is the method's position times 13 plus the
  // text's: the third method's first text is callback 26.
  size_t index = 0;
  for (const char* method : methods) {
    for (const std::string& text : params) {
      // The wait above proved at least one answer; counting after the stop also catches a second
      // one that came late.
      EXPECT_EQ(callbacks[index]->answers().size(), 1u) << method << " " << text;
      ++index;
    }
  }
}

}  // namespace
}  // namespace fennick_test
