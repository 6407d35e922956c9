// Rendle as extension "rendle" in its own extension child, through the real
// child host, with libvantor_voice.so installed beside it and its script
// passed through the environment: the events of the scripted results reach
// both fake browsers, and every call is answered exactly once.
#include <gtest/gtest.h>
#include <json/json.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "testing/extension_child/extension_child_fixture.h"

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
            [{"text": "{\"result\": {\"overall\": 66}}"}]]})");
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

}  // namespace
}  // namespace vorla_extension
