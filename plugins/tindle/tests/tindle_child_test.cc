// Tindle as extension "Tindle" in its own extension child, through the real
// child host, with libMirabel.so beside it and the pack under module/: the
// page's calls are answered once each and the evaluation's event reaches the
// browser.
#include <gtest/gtest.h>
#include <json/json.h>

#include <filesystem>
#include <map>
#include <string>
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
  for (const auto& entry : fs::recursive_directory_iterator(data)) {
    if (entry.path().filename() == "libTindle.so")
      return entry.path().parent_path().string() + "/";
  }
  return "";
}

TEST(TindleChild, CallsAreAnsweredOnceAndTheEvaluationEventArrives) {
  ExtensionChildFixture f(TindleOptions());
  ASSERT_TRUE(f.installed);
  const std::string version = VersionFolder(f.data.path());
  ASSERT_FALSE(version.empty());
  fs::create_directories(version + "module");
  packtool::ToyPackFiles files;
  std::string error;
  ASSERT_TRUE(packtool::WriteToyPack(f.data.path(), &files, &error, true)) << error;
  fs::rename(files.pack, version + "module/s_assess_quick_0916");

  f.Load(1, "Tindle", f.harness.browser1);
  ASSERT_EQ(0, f.harness.browser1->AnswersFor(1, 1).at(0).code);
  f.harness.RunOnUi([&]() { f.manager->AddBrowser(f.harness.browser1); });

  const std::vector<int16_t> reading = packtool::ToyReadingOfWords(
      packtool::ToyAssessEnglish(), {"AM", "OU", "IE", "MO"}, 41);
  Json::Value evaluation(Json::objectValue);
  evaluation["buf"] = platform::base::Base64Encode(
      std::string(reinterpret_cast<const char*>(reading.data()), reading.size() * 2));
  evaluation["len"] = static_cast<int>(reading.size() * 2);
  evaluation["text"] = "am ou ie mo";
  evaluation["id"] = "child-1";
  evaluation["fileName"] = "child/1.wav";
  evaluation["language"] = 1;
  const std::vector<std::pair<std::string, std::string>> calls = {
      {"Evaluation", platform::base::WriteCompactJson(evaluation)},
      {"ModuleInit", R"({"token": "token: abc", "serverHost": "https://127.0.0.1:9/sts"})"},
      {"Evaluation", platform::base::WriteCompactJson(evaluation)},
      {"GetResourcePath", ""},
      {"NoSuchMethod", "{}"},
  };
  int id = 10;
  for (const auto& call : calls)
    f.Call(id++, "Tindle", call.first, call.second, f.harness.browser1);

  ASSERT_TRUE(f.harness.browser1->WaitFor(
      [&](const std::vector<PageMessage>& all) {
        int answered = 0, events = 0;
        for (const PageMessage& m : all) {
          answered += m.name != "AddListener" && m.request_id >= 10;
          events += m.name == "AddListener" && m.text.find("child-1") != std::string::npos;
        }
        return answered >= static_cast<int>(calls.size()) && events >= 1;
      },
      60000));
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

}  // namespace
}  // namespace vorla_extension
