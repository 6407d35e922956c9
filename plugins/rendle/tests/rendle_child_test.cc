// Rendle as extension "rendle" in its own extension child, through the real
// child host, with libvantor_voice.so installed beside it and its script
// passed through the environment: the events of the scripted results reach
// both fake browsers, and every call is answered exactly once.
#include <gtest/gtest.h>
#include <json/json.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/base/wav_file.h"
#include "platform/base/whole_file.h"
#include "testing/extension_child/extension_child_fixture.h"
#include "testing/support/killed_write.h"

namespace vorla_extension {
namespace {

using testing_support::ExtensionChildFixture;
using testing_support::PageMessage;
using testing_support::ParseJson;

class RendleChild : public ::testing::Test {
 protected:
  RendleChild() : script_(WriteScript()), f_(RendleOptions(script_.Path("script.json"))) {}

  zarn_testing::TempFolder& WriteScript() {
    script_folder_.WriteFile(
        "script.json",
        R"({"source": "silence", "evaluations": [[{"text": "{\"result\": {\"overall\": 77}}"}],
            [{"text": "{\"result\": {\"overall\": 66}}"}]],
            "default_result": "{\"result\": {\"overall\": 55}}"})");
    return script_folder_;
  }

  static ExtensionChildFixture::Options RendleOptions(const std::string& script) {
    ExtensionChildFixture::Options options;
    options.plugins = {{"rendle", RENDLE_PATH, {VANTOR_VOICE_PATH}}};
    options.process_config = R"({"extension_process_id": "rendle",
        "extension_config": [{"extension_id": "rendle"}]})";
    options.child_environment = {"VANTOR_VOICE_SCRIPT=" + script};
    options.watch_period_ms = 100;
    return options;
  }

  static size_t CountEvents(const std::vector<PageMessage>& messages) {
    size_t count = 0;
    for (const PageMessage& m : messages)
      count += m.name == "AddListener" && m.text.find("speechDataReport") != std::string::npos;
    return count;
  }

  zarn_testing::TempFolder script_folder_;
  zarn_testing::TempFolder& script_;
  ExtensionChildFixture f_;
};

TEST_F(RendleChild, ScriptedResultsReachBothBrowsersAndEveryCallIsAnsweredOnce) {
  ASSERT_TRUE(f_.installed);
  // The local worker's resources, in the program folder of the child.
  for (const char* name : {"eng.wrd.pydnn.16bit", "eng.snt.pydnn.16bit", "eng.pred.pydnn.16bit",
                           "eng.pcha.pydnn.16bit"})
    f_.program.WriteFile(std::string("res/ailab/eval/bin/") + name, "model");
  f_.Load(1, "rendle", f_.harness.browser1);
  f_.Load(2, "rendle", f_.harness.browser2);
  ASSERT_EQ(0, f_.harness.browser1->AnswersFor(1, 1).at(0).code);
  ASSERT_EQ(0, f_.harness.browser2->AnswersFor(2, 1).at(0).code);
  f_.harness.RunOnUi([&]() {
    f_.manager->AddBrowser(f_.harness.browser1);
    f_.manager->AddBrowser(f_.harness.browser2);
  });

  const std::vector<std::pair<std::string, std::string>> calls = {
      {"StartRecord", R"({"context": "c1", "activityType": "reading", "audioEvalType": "engSent", "rendlettType": "AIlabOnline", "stems": ["hello"]})"},
      {"StopRecord", R"({"context": "c1", "isSaveFile": "false"})"},
      {"StartRecord", R"({"context": "c2", "activityType": "words", "audioEvalType": "engCldPcha", "rendlettType": "local", "stems": ["a", "b"]})"},
      {"StopRecord", R"({"context": "c2", "isSaveFile": "true"})"},
      {"StartRecord", "not json"},
      {"NoSuchMethod", "{}"},
  };
  int id = 10;
  for (const auto& call : calls)
    f_.Call(id++, "rendle", call.first, call.second, f_.harness.browser1);

  for (auto* browser : {f_.harness.browser1.get(), f_.harness.browser2.get()}) {
    ASSERT_TRUE(browser->WaitFor(
        [&](const std::vector<PageMessage>& all) { return CountEvents(all) >= 2; }, 20000));
  }
  ASSERT_TRUE(f_.harness.browser1->WaitFor(
      [&](const std::vector<PageMessage>& all) {
        int answered = 0;
        for (const PageMessage& m : all)
          answered += m.name != "AddListener" && m.request_id >= 10;
        return answered >= static_cast<int>(calls.size());
      },
      20000));
  std::map<int, std::vector<PageMessage>> answers;
  for (const PageMessage& m : f_.harness.browser1->Messages()) {
    if (m.name != "AddListener" && m.request_id >= 10)
      answers[m.request_id].push_back(m);
  }
  ASSERT_EQ(calls.size(), answers.size());
  for (const auto& answer : answers)
    EXPECT_EQ(1u, answer.second.size()) << answer.first;
  EXPECT_EQ(0, answers[10][0].code);
  EXPECT_NE(std::string::npos, answers[10][0].text.find("开始录音"));
  EXPECT_EQ(2, answers[14][0].code);
  EXPECT_EQ(1, answers[15][0].code);
  // One result event per recording in each browser. The cloud and the local
  // recording are scored by two workers whose results come from threads of
  // their own, so nothing orders the two events: their set is what counts.
  for (auto* browser : {f_.harness.browser1.get(), f_.harness.browser2.get()}) {
    std::multiset<std::string> contexts;
    for (const PageMessage& m : browser->Messages()) {
      if (m.name != "AddListener")
        continue;
      for (const char* context : {"\"c1\"", "\"c2\""})
        if (m.text.find(context) != std::string::npos)
          contexts.insert(context);
    }
    EXPECT_EQ((std::multiset<std::string>{"\"c1\"", "\"c2\""}), contexts);
  }
}


// Sorted names of the recordings in |folder| (the library's log beside them left out), each
// followed by ';'.
std::string Names(const std::string& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.path().filename() != "AudioTextLog.txt")
      names.insert(entry.path().filename().string());
  }
  std::string all;
  for (const std::string& name : names)
    all += name + ";";
  return all;
}

// What a save killed at each step leaves is gone once the plug-in starts; a take renamed onto
// another keeps both and is told it failed; a context as long as a name may be is saved and
// scored; and a save that fails still gives the page its score.
TEST_F(RendleChild, RecordingsSurviveKillsRenamesLongNamesAndFailedSaves) {
  ASSERT_TRUE(f_.installed);
  for (const char* name : {"eng.wrd.pydnn.16bit", "eng.snt.pydnn.16bit", "eng.pred.pydnn.16bit",
                           "eng.pcha.pydnn.16bit"})
    f_.program.WriteFile(std::string("res/ailab/eval/bin/") + name, "model");
  const std::string recordings = f_.data.Path("zarnclient/tarvolesk/stuAudios");
  f_.data.WriteFile("zarnclient/tarvolesk/stuAudios/take1.wav", "take one");
  f_.data.WriteFile("zarnclient/tarvolesk/stuAudios/take2.wav", "take two");
  using platform::base::WholeFileWriter;
  for (const auto step : {WholeFileWriter::kStepOpened, WholeFileWriter::kStepWritten,
                          WholeFileWriter::kStepSynced, WholeFileWriter::kStepClosed}) {
    ASSERT_TRUE(zarn_testing::KillWriteAt(step, [&] {
      std::string error;
      platform::base::WriteWav(recordings + "/rec1.wav", std::vector<int16_t>(500000, 3), &error);
    }));
  }
  // The last kill's file is there until the plug-in starts (each save swept the one before).
  int leftovers = 0;
  for (const auto& entry : std::filesystem::directory_iterator(recordings))
    leftovers += platform::base::IsWholeFileTemporaryName(entry.path().filename()) ? 1 : 0;
  ASSERT_EQ(1, leftovers);

  f_.Load(1, "rendle", f_.harness.browser1);
  ASSERT_EQ(0, f_.harness.browser1->AnswersFor(1, 1).at(0).code);
  f_.harness.RunOnUi([&]() { f_.manager->AddBrowser(f_.harness.browser1); });
  EXPECT_EQ("take1.wav;take2.wav;", Names(recordings));

  f_.Call(10, "rendle", "ReSetAudioName", R"({"context": "take2", "newName": "take1"})",
          f_.harness.browser1);
  const PageMessage renamed = f_.harness.browser1->AnswersFor(10, 1).at(0);
  EXPECT_EQ(2, renamed.code);
  EXPECT_NE(std::string::npos, renamed.text.find("修改失败"));
  EXPECT_EQ("take one", f_.data.ReadFile("zarnclient/tarvolesk/stuAudios/take1.wav"));
  EXPECT_EQ("take two", f_.data.ReadFile("zarnclient/tarvolesk/stuAudios/take2.wav"));

  // A folder where the recording would go: its save fails.
  std::filesystem::create_directories(recordings + "/blocked.wav");
  const std::string longest(251, 'n');  // with ".wav", the longest name there is
  int id = 20;
  for (const std::string& context : {longest, std::string("blocked")}) {
    SCOPED_TRACE(context.size());
    f_.Call(id++, "rendle", "StartRecord",
            R"({"context": ")" + context +
                R"(", "activityType": "reading", "audioEvalType": "engSent", "rendlettType": "local", "stems": ["hello"]})",
            f_.harness.browser1);
    f_.Call(id++, "rendle", "StopRecord", R"({"context": ")" + context + R"(", "isSaveFile": "true"})",
            f_.harness.browser1);
    EXPECT_TRUE(f_.harness.browser1->WaitFor(
        [&](const std::vector<PageMessage>& all) {
          for (const PageMessage& m : all) {
            if (m.name == "AddListener" && m.text.find("speechDataReport") != std::string::npos &&
                m.text.find("\"" + context + "\"") != std::string::npos)
              return true;
          }
          return false;
        },
        20000))
        << "no score";
  }
  std::string saved;
  ASSERT_TRUE(platform::base::ReadWholeFile(recordings + "/" + longest + ".wav", &saved));
  EXPECT_EQ(0u, saved.rfind("RIFF", 0));
  EXPECT_EQ("blocked.wav;" + longest + ".wav;take1.wav;take2.wav;", Names(recordings));
}

}  // namespace
}  // namespace vorla_extension
