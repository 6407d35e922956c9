// The page methods: parameters, answers and what reaches the voice library.
#include <gtest/gtest.h>
#include <json/json.h>

#include <cstdio>
#include <string>

#include "platform/base/json.h"
#include "plugins/rendle/tests/engine_fixture.h"

namespace rendle {
namespace {

namespace script = platform::voice_lib::script;

// The success answers are compared whole, so spacing and the colon inside the key count.
const std::string kStarted = "{\"调用结果ret:\":\"开始录音\"}";
const std::string kStopped = "{\"调用结果ret:\":\"停止录音\"}";

// All rows go to one running engine, so a refused call must leave it able to answer the next. A
// refusal names the member that failed and repeats the parameters exactly as sent.
TEST_F(RendleEngineTest, PageMethodAnswers) {
  StartEngine();
  // Stems must be a list with text in it: an empty list and a list holding a number fail alike.
  const std::string stems_empty = StartParams("c1", "AIlabOnline", "engSent", "[]");
  const std::string stems_number = StartParams("c1", "AIlabOnline", "engSent", "[1]");
  // The other members are filled in, so the missing activityType is the only thing to report.
  const std::string no_activity =
      R"({"context": "c1", "audioEvalType": "x", "rendlettType": "y", "stems": ["a"]})";
  // Code 2 is a refused parameter, code 1 an unknown method, answered with empty text. The context
  // is checked first: the row with context 5 lacks everything else too, yet the error names the
  // context. A StopRecord without isSaveFile also gets the context error. Names that are empty,
  // are .. or hold a separator are refused. Context with a capital is accepted as the same member,
  // and stopping c9, which was not started, still answers success.
  struct Case {
    const char* method;
    std::string params;
    int code;  // 0: success
    std::string text;
  } cases[] = {
      {"StartRecord", StartParams("c1"), 0, kStarted},
      {"StartRecord", stems_empty, 2, "stems解析错误,传入参数：" + stems_empty},
      {"StartRecord", stems_number, 2, "stems解析错误,传入参数：" + stems_number},
      {"StartRecord", no_activity, 2, "activityType解析错误,传入参数：" + no_activity},
      {"StartRecord", "not json", 2, "参数解析错误,传入参数：not json"},
      {"StartRecord", "[1]", 2, "参数解析错误,传入参数：[1]"},
      {"StartRecord", R"({"context": 5})", 2, "context解析错误,传入参数：{\"context\": 5}"},
      {"StartRecord", StartParams("../x"), 2, "context解析错误,传入参数：" + StartParams("../x")},
      {"StartRecord", StartParams("a\\\\b"), 2,
       "context解析错误,传入参数：" + StartParams("a\\\\b")},
      {"StartRecord", StartParams(".."), 2, "context解析错误,传入参数：" + StartParams("..")},
      {"StartRecord", StartParams(""), 2, "context解析错误,传入参数：" + StartParams("")},
      {"StopRecord", R"({"context": "c1"})", 2, "context解析错误,传入参数：{\"context\": \"c1\"}"},
      {"StopRecord", R"({"Context": "c9", "isSaveFile": "false"})", 0, kStopped},
      {"StopRecord", R"({"context": "a/b", "isSaveFile": "true"})", 2,
       "context解析错误,传入参数：{\"context\": \"a/b\", \"isSaveFile\": \"true\"}"},
      {"ReSetAudioName", R"({"context": "c1"})", 2,
       "newName解析错误,传入参数：{\"context\": \"c1\"}"},
      {"ReSetAudioName", R"({"context": "c1", "newName": "../x"})", 2,
       "newName解析错误,传入参数：{\"context\": \"c1\", \"newName\": \"../x\"}"},
      {"NoSuchMethod", "{}", 1, ""},
  };
  for (const auto& c : cases) {
    zarn_testing::RecordedAnswer answer = Call(c.method, c.params);
    EXPECT_EQ(c.code == 0, answer.success) << c.method << " " << c.params;
    EXPECT_EQ(c.code, answer.code) << c.method << " " << c.params;
    EXPECT_EQ(c.text, answer.text) << c.method << " " << c.params;
  }
  // Only the one good start reached the library.
  WaitForStarts(1);
  // Closing the engine before the last count means no start is still on its way, so 1 is final.
  StopEngine();
  EXPECT_EQ(1u, script::GetCallRecord().starts.size());
}

TEST_F(RendleEngineTest, StartRecordFillsTheEvaluation) {
  // For engCldPcha the library gets all stems and an empty text; in the other rows the first stem
  // becomes the text and no stems are passed. engSent gives 9 with AIlabOnline and 8 with local,
  // and the unknown types x and y end at 8 too. A rateScale counts only as a JSON number: 1.2 is
  // used, while the same value in quotes falls back to 1.5. Member names match in any case, as the
  // last row shows.
  struct Case {
    std::string params;
    int core_type;
    std::string text;
    std::vector<std::string> stems;
    float rate_scale;
  } cases[] = {
      {StartParams("a", "AIlabOnline", "engCldPcha", R"(["one", "two"])"), 15, "", {"one", "two"},
       1.5f},
      {StartParams("b", "ailabonline", "engCldPcha", R"(["one", "two", "three"])"), 14, "",
       {"one", "two", "three"}, 1.5f},
      {StartParams("c", "AIlabOnline", "engSent", R"(["first", "second"])", R"(, "rateScale": 1.2)"),
       9, "first", {}, 1.2f},
      {StartParams("d", "local", "engSent", R"(["only"])", R"(, "rateScale": "1.2")"), 8, "only",
       {}, 1.5f},
      {R"({"CONTEXT": "e", "activitytype": "r", "AudioEvalType": "x", "rendletttype": "y",
          "Stems": ["w"]})", 8, "w", {}, 1.5f},
  };
  StartEngine();
  size_t n = 0;
  for (const auto& c : cases) {
    ASSERT_EQ(kStarted, Call("StartRecord", c.params).text) << c.params;
    // Starts are counted over the whole test, so the wait grows by one per row and the last
    // recorded start is this row's. The contexts differ, so each start also replaces the recording
    // before it.
    script::CallRecord record = WaitForStarts(++n);
    const script::RecordedStart& start = record.starts.back();
    EXPECT_EQ(c.core_type, start.core_type) << c.params;
    EXPECT_EQ(c.text, start.ref_text) << c.params;
    EXPECT_EQ(c.stems, start.stems) << c.params;
    EXPECT_FLOAT_EQ(c.rate_scale, start.rate_scale) << c.params;
    EXPECT_EQ("aidemo", start.user_id);
  }
}

TEST_F(RendleEngineTest, WorkersPassKeysResourcesAndTheSaveFlag) {
  script::Script scripted;
  scripted.evaluations = {{{R"({"result": {"overall": 75}})", 0}},
                          {{R"({"result": {"overall": 76}})", 0}}};
  UseScript(scripted);
  // Written before StartEngine, because the sessions are made with these keys during the start.
  program_.WriteFile("app.json", R"({"rendle_app_key": "k1", "rendle_secret_key": "SecretXyz42",
      "rendle_service_url": "wss://127.0.0.1:9"})");
  StartEngine();
  script::CallRecord record = script::GetCallRecord();
  // The cloud session comes first and the local one second. Both exist once StartEngine returns,
  // so the record is read without waiting.
  ASSERT_EQ(2u, record.sessions.size());
  const script::RecordedSession& cloud = record.sessions[0];
  const script::RecordedSession& local = record.sessions[1];
  EXPECT_TRUE(cloud.cloud);
  EXPECT_TRUE(cloud.resources.empty());
  EXPECT_EQ("k1", cloud.app_key);
  EXPECT_EQ("SecretXyz42", cloud.secret_key);
  EXPECT_EQ("wss://127.0.0.1:9", cloud.service_url);
  EXPECT_EQ(Recordings() + "AudioTextLog.txt", cloud.log_path);
  EXPECT_FALSE(local.cloud);
  // Only the local session is given resource files, with paths below the program's folder.
  ASSERT_EQ(4u, local.resources.size());
  EXPECT_EQ(program_.path() + "/res/ailab/eval/bin/eng.wrd.pydnn.16bit",
            local.resources.at("en.word.score"));
  EXPECT_EQ(program_.path() + "/res/ailab/eval/bin/eng.pcha.pydnn.16bit",
            local.resources.at("en.pcha.score"));

  ASSERT_EQ(kStarted, Call("StartRecord", StartParams("rec1")).text);
  ASSERT_EQ(kStopped, Call("StopRecord", R"({"context": "rec1", "isSaveFile": "true"})").text);
  record = WaitForStops(1);
  EXPECT_TRUE(record.stops[0].has_path);
  // A saved recording is named after its context, so rec1 becomes rec1.wav.
  EXPECT_EQ(Recordings() + "rec1.wav", record.stops[0].path);
  WaitForEvents(1);
  ASSERT_EQ(kStarted, Call("StartRecord", StartParams("rec2")).text);
  // The value true asks for a file; no, like false in other tests, stops the recording without a
  // path.
  ASSERT_EQ(kStopped, Call("StopRecord", R"({"context": "rec2", "isSaveFile": "no"})").text);
  record = WaitForStops(2);
  EXPECT_FALSE(record.stops[1].has_path);
  // The secret is in no log line of the plug-in or of the library.
  for (const auto& line : host_.api().log_lines())
    EXPECT_EQ(std::string::npos, line.text.find("SecretXyz42")) << line.text;
  EXPECT_EQ(std::string::npos, data_.ReadFile("zarnclient/tarvolesk/stuAudios/AudioTextLog.txt")
                                   .find("SecretXyz42"));
}

// This test writes no app.json, unlike the one above, so the sessions get the default keys.
TEST_F(RendleEngineTest, DefaultKeysComeFromTheSettings) {
  StartEngine();
  script::CallRecord record = script::GetCallRecord();
  ASSERT_EQ(2u, record.sessions.size());
  EXPECT_EQ("q826", record.sessions[0].app_key);
  EXPECT_EQ("5fba623ba5e7a04fdd9caa24f297107d", record.sessions[0].secret_key);
  EXPECT_EQ(0u, record.sessions[0].service_url.rfind("wss://", 0));
}

TEST_F(RendleEngineTest, ReSetAudioNameMovesOnlyInsideTheRecordingsFolder) {
  StartEngine();
  data_.WriteFile("zarnclient/tarvolesk/stuAudios/old.wav", "audio");
  zarn_testing::RecordedAnswer answer =
      Call("ReSetAudioName", R"({"context": "old", "newName": "new"})");
  EXPECT_TRUE(answer.success);
  // On success the answer carries the full new path, with .wav added to the name.
  EXPECT_EQ("{\"调用结果ret:\":\"" + Recordings() + "new.wav\"}", answer.text);
  EXPECT_EQ("audio", data_.ReadFile("zarnclient/tarvolesk/stuAudios/new.wav"));

  answer = Call("ReSetAudioName", R"({"context": "missing", "newName": "x"})");
  EXPECT_EQ(2, answer.code);
  EXPECT_EQ("修改失败，文件不存在，文件名" + Recordings() + "missing.wav", answer.text);

  // new.wav exists by now, so the refusal comes from newName and not from a missing source.
  answer = Call("ReSetAudioName", R"({"context": "new", "newName": "../x"})");
  EXPECT_EQ(2, answer.code);
  // This path leads back to the existing new.wav inside the folder and is still refused: the name
  // itself is judged, not the place it resolves to.
  answer = Call("ReSetAudioName", R"({"context": "../stuAudios/new", "newName": "y"})");
  EXPECT_EQ(2, answer.code);
  EXPECT_EQ("audio", data_.ReadFile("zarnclient/tarvolesk/stuAudios/new.wav"));
  // One folder up is where ../x would have put the file. A file that does not exist reads as empty
  // text.
  EXPECT_EQ("", data_.ReadFile("zarnclient/tarvolesk/x.wav"));
}

// A take renamed onto another one's name keeps both and is told the rename failed.
TEST_F(RendleEngineTest, ReSetAudioNameNeverMovesOntoATakenName) {
  StartEngine();
  data_.WriteFile("zarnclient/tarvolesk/stuAudios/take1.wav", "take one");
  data_.WriteFile("zarnclient/tarvolesk/stuAudios/take2.wav", "take two");
  const zarn_testing::RecordedAnswer answer =
      Call("ReSetAudioName", R"({"context": "take2", "newName": "take1"})");
  EXPECT_EQ(2, answer.code);
  // A taken name is answered with the same words as a missing source, although take2.wav exists,
  // so the text alone cannot tell the two cases apart.
  EXPECT_EQ("修改失败，文件不存在，文件名" + Recordings() + "take2.wav", answer.text);
  EXPECT_EQ("take one", data_.ReadFile("zarnclient/tarvolesk/stuAudios/take1.wav"));
  EXPECT_EQ("take two", data_.ReadFile("zarnclient/tarvolesk/stuAudios/take2.wav"));
  // Its own name is no other take's.
  EXPECT_TRUE(Call("ReSetAudioName", R"({"context": "take1", "newName": "take1"})").success);
  EXPECT_EQ("take one", data_.ReadFile("zarnclient/tarvolesk/stuAudios/take1.wav"));
}

TEST_F(RendleEngineTest, WithoutAMessageThreadCallsAnswerTheirFailureValues) {
  StartEngine();
  StopEngine();
  EXPECT_EQ("{\"调用结果ret:\":\"开始录音失败\"}", Call("StartRecord", StartParams("c")).text);
  zarn_testing::RecordedAnswer stop = Call("StopRecord", R"({"context": "c", "isSaveFile": "true"})");
  // A stop that fails still counts as a successful call; the page learns of the failure from the
  // text alone.
  EXPECT_TRUE(stop.success);
  EXPECT_EQ(std::string("{\"调用结果ret:\":\"") + kStopRecordFailed + "\"}", stop.text);
  // Catches kStopRecordFailed being given the success wording, which the comparison before this
  // one would not notice.
  EXPECT_NE(kStopped, stop.text);
}

}  // namespace
}  // namespace rendle
