// Tindle as extension "Tindle" in its own extension child, through the real
// child host, with libMirabel.so beside it and the pack under module/: the
// page's calls are answered once each and the evaluation's event reaches the
// browser; a child killed in a storm of calls leaves none unanswered or
// answered twice, and the new child starts with the engine unloaded.
#include <gtest/gtest.h>
#include <json/json.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/base64.h"
#include "platform/base/json.h"
#include "testing/extension_child/extension_child_fixture.h"
#include "tools/packtool/toy_assess.h"
#include "tools/packtool/toy_pack.h"

namespace vorla_extension {
namespace {

namespace fs = std::filesystem;
using testing_support::ExtensionChildFixture;
using testing_support::PageMessage;

// Puts Tindle in a process of its own: process_config names it as the one extension of the process
// voice, so killing that child hits no other plug-in. Both tests build their fixture from these
// options.
ExtensionChildFixture::Options TindleOptions() {
  ExtensionChildFixture::Options options;
  options.plugins = {{"Tindle", TINDLE_PATH, {MIRABEL_PATH}}};
  options.process_config = R"({"extension_process_id": "voice",
      "extension_config": [{"extension_id": "Tindle"}]})";
  options.watch_period_ms = 100;
  return options;
}

// The installed version folder: the one that holds libTindle.so.
std::string VersionFolder(const std::string& data) {
  // The walk covers all subfolders and stops at the first match, in an order the standard leaves
  // open. The result ends in a slash, so callers append names directly.
  for (const auto& entry : fs::recursive_directory_iterator(data)) {
    if (entry.path().filename() == "libTindle.so")
      return entry.path().parent_path().string() + "/";
  }
  // Empty means not found. The caller has to check for it, because an empty prefix would turn its
  // paths into ones relative to the working directory.
  return "";
}

// The child with the toy pack in place and the page's browser added.
void InstallPackAndLoad(ExtensionChildFixture& f) {
  // A failed ASSERT leaves only this helper, not the test that called it, which is why both tests
  // wrap the call in ASSERT_NO_FATAL_FAILURE.
  ASSERT_TRUE(f.installed);
  const std::string version = VersionFolder(f.data.path());
  ASSERT_FALSE(version.empty());
  fs::create_directories(version + "module");
  packtool::ToyPackFiles files;
  std::string error;
  ASSERT_TRUE(packtool::WriteToyPack(f.data.path(), &files, &error, true)) << error;
  // The toy pack is written under the same data folder, so a rename moves it into place. This
  // happens before the load, so a ModuleInit from the page finds the pack.
  fs::rename(files.pack, version + "module/s_assess_quick_0916");
  f.Load(1, "Tindle", f.harness.browser1);
  // Request 1 is the load itself. The tests number their calls from 10 or 100, so their filters by
  // id leave this answer out. With no answer, at(0) throws instead of reading past the end.
  ASSERT_EQ(0, f.harness.browser1->AnswersFor(1, 1).at(0).code);
  f.harness.RunOnUi([&]() { f.manager->AddBrowser(f.harness.browser1); });
}

// Builds a request whose audio speaks the same four words as its text. The id comes back in the
// evaluation's event, which is how a test finds the event of its own call.
std::string EvaluationParams(const std::string& id) {
  const std::vector<int16_t> reading = packtool::ToyReadingOfWords(
      packtool::ToyAssessEnglish(), {"AM", "OU", "IE", "MO"}, 41);
  Json::Value evaluation(Json::objectValue);
  evaluation["buf"] = platform::base::Base64Encode(
      std::string(reinterpret_cast<const char*>(reading.data()), reading.size() * 2));
  // The length counts the raw 16-bit samples in bytes, two per sample, not the longer Base64 text
  // in buf.
  evaluation["len"] = static_cast<int>(reading.size() * 2);
  evaluation["text"] = "am ou ie mo";
  evaluation["id"] = id;
  evaluation["fileName"] = "child/" + id + ".wav";
  evaluation["language"] = 1;
  return platform::base::WriteCompactJson(evaluation);
}

constexpr char kModuleInit[] = R"({"token": "token: abc", "serverHost": "https://127.0.0.1:9/sts"})";

TEST(TindleChild, CallsAreAnsweredOnceAndTheEvaluationEventArrives) {
  ExtensionChildFixture f(TindleOptions());
  ASSERT_NO_FATAL_FAILURE(InstallPackAndLoad(f));
  // The order fixes the expected codes, since request 10 + i carries entry i: the first Evaluation
  // comes before ModuleInit and is refused, the same request after it is accepted.
  const std::vector<std::pair<std::string, std::string>> calls = {
      {"Evaluation", EvaluationParams("child-1")},
      {"ModuleInit", kModuleInit},
      {"Evaluation", EvaluationParams("child-1")},
      {"GetResourcePath", ""},
      {"NoSuchMethod", "{}"},
  };
  int id = 10;
  for (const auto& call : calls)
    f.Call(id++, "Tindle", call.first, call.second, f.harness.browser1);

  ASSERT_TRUE(f.harness.browser1->WaitFor(
      [&](const std::vector<PageMessage>& all) {
        // Events arrive as messages named AddListener, and everything else with an id from 10 on
        // is an answer. This sum would count a repeated answer too, so the exact check per id
        // follows after the wait.
        int answered = 0, events = 0;
        for (const PageMessage& m : all) {
          answered += m.name != "AddListener" && m.request_id >= 10;
          events += m.name == "AddListener" && m.text.find("child-1") != std::string::npos;
        }
        return answered >= static_cast<int>(calls.size()) && events >= 1;
      },
      60000));
  // Grouping by request id shows both faults: a call without an answer has no key, and a call
  // answered twice has two messages under its key.
  std::map<int, std::vector<PageMessage>> answers;
  std::string event;
  for (const PageMessage& m : f.harness.browser1->Messages()) {
    if (m.name == "AddListener") {
      if (m.text.find("child-1") != std::string::npos)
        event = m.text;
      continue;
    }
    if (m.request_id >= 10)
      answers[m.request_id].push_back(m);
  }
  // This has to be fatal: indexing the map below with an id that has no answer would create an
  // empty list, and [0] would then read past its end.
  ASSERT_EQ(calls.size(), answers.size());
  for (const auto& answer : answers)
    EXPECT_EQ(1u, answer.second.size()) << answer.first;
  EXPECT_EQ(255, answers[10][0].code) << "not loaded yet";
  EXPECT_EQ(0, answers[11][0].code);
  EXPECT_EQ(0, answers[12][0].code);
  EXPECT_EQ(0, answers[13][0].code);
  EXPECT_EQ(1, answers[14][0].code);
  EXPECT_NE(std::string::npos, event.find("total_score")) << event;
}

// Polls every 20 ms, up to 1000 times, for a child other than |old_child|. The old pid is ruled
// out because the fixture may still report the killed child for a while; 0 means no new child
// appeared in time.
pid_t NewChild(ExtensionChildFixture& f, pid_t old_child) {
  for (int waited = 0; waited < 20000; waited += 20) {
    const pid_t child = f.ChildOf("Tindle");
    if (child != 0 && child != old_child)
      return child;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return 0;
}

// The answers among |messages| from |first| on, by request id.
std::map<int, std::vector<PageMessage>> AnswersFrom(const std::vector<PageMessage>& messages,
                                                    int first) {
  std::map<int, std::vector<PageMessage>> answers;
  for (const PageMessage& m : messages) {
    if (m.name != "AddListener" && m.request_id >= first)
      answers[m.request_id].push_back(m);
  }
  return answers;
}

TEST(TindleChild, AKillInAStormOfCallsLosesNoneAndTheNewChildStartsUnloaded) {
  // Fixed seeds repeat the same mix of calls and the same kill position on each run; only the
  // timing differs.
  for (unsigned seed : {3u, 11u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    ExtensionChildFixture f(TindleOptions());
    ASSERT_NO_FATAL_FAILURE(InstallPackAndLoad(f));
    std::mt19937 random(seed);
    const std::vector<std::pair<std::string, std::string>> kinds = {
        {"ModuleInit", kModuleInit},
        {"Evaluation", EvaluationParams("storm")},
        {"GetResourcePath", ""},
        {"ResourceExists", R"([{"path": "/nonexistent"}])"},
    };
    constexpr int kFirst = 100;
    constexpr int kCalls = 60;
    // The remainder is 0 to 39, so the kill follows call 10 to 49 of the indexes 0 to 59: at least
    // eleven calls go out before it and at least ten after it.
    const int kill_at = 10 + static_cast<int>(random() % 40);
    const pid_t first_child = f.ChildOf("Tindle");
    ASSERT_NE(first_child, 0);
    for (int i = 0; i < kCalls; ++i) {
      const auto& call = kinds[random() % kinds.size()];
      f.Call(kFirst + i, "Tindle", call.first, call.second, f.harness.browser1);
      // Nothing waits for answers before the kill, so calls may still be in flight when the child
      // dies.
      if (i == kill_at) {
        ASSERT_EQ(kill(first_child, SIGKILL), 0);
      }
    }
    ASSERT_NE(NewChild(f, first_child), 0);
    ASSERT_TRUE(f.harness.browser1->WaitFor(
        [&](const std::vector<PageMessage>& all) {
          // Counts distinct ids, so a call answered twice cannot stand in for one that was never
          // answered.
          return AnswersFrom(all, kFirst).size() >= static_cast<size_t>(kCalls);
        },
        90000));
    // A later call's answer proves no second answer of the storm was coming.
    f.Call(kFirst + kCalls, "Tindle", "NoSuchMethod", "{}", f.harness.browser1);
    ASSERT_EQ(f.harness.browser1->AnswersFor(kFirst + kCalls, 1).size(), 1u);
    const auto answers = AnswersFrom(f.harness.browser1->Messages(), kFirst);
    // The 60 storm calls have ids 100 to 159 and the later call has 160, which makes 61. The codes
    // are not checked, only that each id has one answer.
    EXPECT_EQ(answers.size(), static_cast<size_t>(kCalls + 1));
    for (const auto& answer : answers)
      EXPECT_EQ(answer.second.size(), 1u) << answer.first;

    // A child that starts again has no engine until the page initialises it.
    const pid_t second_child = f.ChildOf("Tindle");
    // The storm may have sent a ModuleInit to the second child, so its state is unknown. Killing
    // it too gives a third child that no call has initialised.
    ASSERT_EQ(kill(second_child, SIGKILL), 0);
    ASSERT_NE(NewChild(f, second_child), 0);
    // This is 161, the first id past the storm and the call that closed it.
    const int after = kFirst + kCalls + 1;
    const std::vector<std::pair<std::string, std::string>> calls = {
        {"Evaluation", EvaluationParams("after-1")},
        {"ModuleInit", kModuleInit},
        {"Evaluation", EvaluationParams("after-2")},
    };
    // Each answer is awaited before the next call goes out, so the first Evaluation is answered
    // before ModuleInit is even sent.
    for (size_t i = 0; i < calls.size(); ++i) {
      f.Call(after + static_cast<int>(i), "Tindle", calls[i].first, calls[i].second,
             f.harness.browser1);
      const auto answer = f.harness.browser1->AnswersFor(after + static_cast<int>(i), 1, 60000);
      ASSERT_EQ(answer.size(), 1u) << calls[i].first;
      EXPECT_EQ(answer[0].code, i == 0 ? 255 : 0) << calls[i].first << " " << answer[0].text;
    }
  }
}

}  // namespace
}  // namespace vorla_extension
