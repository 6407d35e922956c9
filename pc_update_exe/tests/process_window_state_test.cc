// The progress window's state without widgets: stage weights, the overall
// percent, the UI texts and their formatting, and the state under threads.
#include <gtest/gtest.h>

#include <array>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pc_update_exe/app/main_application.h"
#include "pc_update_exe/ui/process_window.h"
#include "pc_update_exe/ui/ui_settings.h"
#include "pc_update_exe/ui/ui_text_format.h"
#include "testing/support/temp_folder.h"

namespace prandel_test {
namespace {

using Weights = std::array<int, ui::ProcessWindow::kStageCount>;

// The base alone; each refresh records what the controls would show.
class StateWindow : public ui::ProcessWindow {
 public:
  void CreateAndRun(ProcessCallBack*, bool) override {}
  void CloseWindow() override {}
  void HideWindow() override {}
  bool ShowDiskFullDialog(const std::string&, int64_t) override { return false; }
  // The tests rely on this running inside the update call itself, since they read the result
  // straight after it. Text and percent are fetched together through GetProgress before mutex_ is
  // taken, so this lock covers only the recorded list.
  void RefreshProgress() override {
    std::string text;
    int percent = 0;
    GetProgress(&text, &percent);
    std::lock_guard<std::mutex> lock(mutex_);
    refreshes_.emplace_back(text, percent);
  }
  void ShowDonePage() override {}
  void ShowFailedPage(const std::string&) override {}
  // Forwards the flag to the base setter, so the thread test below writes that piece of base state
  // too.
  void SetCloseDisabled(bool disabled) override { set_close_disabled(disabled); }
  bool IsProgressPage() override { return true; }
  bool IsWindowShown() override { return true; }

  // Hands the list over and leaves it empty, so each expectation sees only the refreshes since the
  // previous call.
  std::vector<std::pair<std::string, int>> TakeRefreshes() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::pair<std::string, int>> taken;
    taken.swap(refreshes_);
    return taken;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, int>> refreshes_;
};

// The weights stand in stage order: patch download, unzip and merge, then full download, unzip and
// replace, then resource init. With |single| the three patch stages weigh nothing; in modes 2 and
// 3 the full download weighs nothing. Any mode tried outside 0 to 3 gets the default row, whatever
// |single| is.
TEST(ProcessWindowState, StageWeightsByFoundPackagesAndOffer) {
  const Weights kDefault = {10, 5, 35, 20, 10, 10, 10};
  struct Case {
    int mode;
    bool single;
    Weights weights;
  } cases[] = {
      {0, false, {10, 10, 30, 20, 10, 10, 10}}, {1, false, {0, 10, 40, 20, 10, 10, 10}},
      {2, false, {10, 5, 35, 0, 20, 20, 10}},   {3, false, {0, 20, 30, 0, 20, 20, 10}},
      {0, true, {0, 0, 0, 50, 10, 20, 20}},     {1, true, {0, 0, 0, 50, 10, 20, 20}},
      {2, true, {0, 0, 0, 0, 20, 60, 20}},      {3, true, {0, 0, 0, 0, 20, 60, 20}},
      {4, false, kDefault},                     {-1, true, kDefault},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(std::to_string(item.mode) + (item.single ? " single" : " both"));
    StateWindow window;
    window.SetStageWeights(item.mode, item.single);
    EXPECT_EQ(item.weights, window.stage_weights());
    // A stage's percent is the sum of the weights before it plus its own share, so the last stage
    // can end at exactly 100 only if the weights add up to 100.
    int sum = 0;
    for (int weight : window.stage_weights())
      sum += weight;
    EXPECT_EQ(100, sum);
  }
}

TEST(ProcessWindowState, OverallPercentOfTheStages) {
  using Refreshes = std::vector<std::pair<std::string, int>>;
  StateWindow window;
  window.SetStageWeights(0, false);  // 10 10 30 20 10 10 10
  // Merge progress counts in thousandths, unlike the other stages' percent: 10 + 10 for the
  // finished stages plus 500/1000 of 30 gives 35.
  window.UploadInfo4PatchMerge("merge", 500);
  EXPECT_EQ((Refreshes{{"merge", 35}}), window.TakeRefreshes());
  // The same text with a lower or equal value changes nothing...
  window.UploadInfo4PatchMerge("merge", 100);
  window.UploadInfo4PatchMerge("merge", 500);
  EXPECT_TRUE(window.TakeRefreshes().empty());
  EXPECT_EQ(35, window.percent());
  // ...a new text goes back.
  window.UploadInfo4PatchDownload("download", 50);
  // Half of the first weight, 10, is 5. The drop from 35 is accepted only because the text
  // differs.
  EXPECT_EQ((Refreshes{{"download", 5}}), window.TakeRefreshes());
  // The product is truncated: 33% of 10 is 3.3.
  window.UploadInfo4PatchUnzip("unzip", 33);
  EXPECT_EQ((Refreshes{{"unzip", 13}}), window.TakeRefreshes());

  // Reaching 100 shows 100, then counts the next stage from 0...
  window.UploadInfo4FullReplace("replace", 100);
  window.UploadInfo4FullReplace("replace", 100);
  // The stages before replace weigh 80 and replace adds its own 10. The second, identical call
  // leaves no refresh, hence a single entry.
  EXPECT_EQ((Refreshes{{"replace", 90}}), window.TakeRefreshes());
  StateWindow full;
  full.SetStageWeights(0, true);  // 0 0 0 50 10 20 20
  full.UploadInfo4FullReplace("replace", 100);
  full.UploadInfo4FullReplace("replace", 100);
  EXPECT_EQ((Refreshes{{"replace", 80}}), full.TakeRefreshes());
  // A stage call that reaches 100 shows it, then starts again from 0...
  StateWindow over;
  // No weights were set on this window, so the case also depends on the initial ones: 50 before
  // the full download and 20 for it, as in the default row.
  over.UploadInfo4FullDownload("over", 250);  // 50 + 250% of 20
  EXPECT_EQ((Refreshes{{"over", 100}}), over.TakeRefreshes());
  EXPECT_EQ(0, over.percent());
  // ...except the resource stage, which stays at 100.
  StateWindow whole;
  whole.SetStageWeights(2, true);  // 0 0 0 0 20 60 20
  whole.UploadInfo4FullDownload("download", 100);
  whole.UploadInfo4FullUnzip("unzip", 100);
  whole.UploadInfo4FullReplace("replace", 100);
  whole.UploadInfo4ResInit("init", 100);
  // Download has weight 0 here, yet its refresh at 0 is recorded because the text is new. The
  // others build up as 20, 20 + 60 and 80 + 20.
  EXPECT_EQ((Refreshes{{"download", 0}, {"unzip", 20}, {"replace", 80}, {"init", 100}}),
            whole.TakeRefreshes());
  EXPECT_EQ(100, whole.percent());

  // UpdateStatus takes any text but only a higher percent, and resets at 100.
  StateWindow status;
  status.UpdateStatus("a", 40);
  status.UpdateStatus("b", 30);
  EXPECT_EQ("b", status.status_text());
  EXPECT_EQ(40, status.percent());
  status.UpdateStatus("c", 100);
  // "b" is missing: its text was stored, but without a higher percent no refresh followed. The 100
  // is recorded before the reset, so the window shows it even though percent() then reads 0.
  EXPECT_EQ((Refreshes{{"a", 40}, {"c", 100}}), status.TakeRefreshes());
  EXPECT_EQ(0, status.percent());
}

TEST(ProcessWindowState, StateFromManyThreadsStaysConsistent) {
  StateWindow window;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The window is captured by reference and must outlive the threads, which the joins below
    // ensure; |t| is copied because the loop goes on changing it.
    threads.emplace_back([&window, t] {
      for (int i = 0; i <= 1000; ++i) {
        // Each thread has its own text, so calls keep replacing one another's and the percent
        // moves down as well as up. The range to 1000 covers the whole merge scale.
        window.UploadInfo4PatchMerge("merge " + std::to_string(t), i);
        window.UpdateStatus("status", i % 100);
        window.SetCloseDisabled(i % 2 == 0);
        // The low two bits of |i| pick the mode and the next one |single|, so every eight
        // iterations go through all eight combinations while other threads compute percents from
        // the weights.
        window.SetStageWeights(i % 4, (i & 4) != 0);
        EXPECT_LE(window.percent(), 100);
        // The result is ignored; the call only adds another concurrent reader.
        window.closed_by_user();
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  // The interleaving makes exact values unpredictable, so only the bounds are checked, after the
  // joins, when nothing is being appended any more.
  for (const auto& refresh : window.TakeRefreshes()) {
    EXPECT_GE(refresh.second, 0);
    EXPECT_LE(refresh.second, 100);
  }
}

TEST(UiTextFormat, PlaceholdersThatDoNotFitShowTheRawText) {
  // The number of arguments must match the placeholders exactly: one too few or one too many both
  // give back the raw pattern. A doubled percent sign becomes a single one and does not count as a
  // placeholder.
  struct Case {
    std::string pattern;
    std::vector<std::string> arguments;
    std::string expected;
  } cases[] = {
      {"disk %1% has %2% MB", {"/home", "12"}, "disk /home has 12 MB"},
      {"%2% before %1%", {"a", "b"}, "b before a"},
      {"100%% of %1%", {"/"}, "100% of /"},
      {"%1% %2% %3%", {"a", "b"}, "%1% %2% %3%"},
      {"only %1%", {"a", "b"}, "only %1%"},
      {"no placeholder", {"a"}, "no placeholder"},
      {"broken %1", {"a"}, "broken %1"},
      {"broken %", {}, "broken %"},
      {"", {}, ""},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.pattern);
    EXPECT_EQ(item.expected, ui::FormatUiText(item.pattern, item.arguments));
  }
}

class UiSettingsTest : public ::testing::Test {
 protected:
  // The settings and the application object are shared by the whole process, so each test sets
  // them anew instead of inheriting what an earlier one left.
  void SetUp() override {
    ui::UISettings::ResetForTesting();
    app::MainApplication::GetInstance()->program_folder_ = folder_.path();
    app::MainApplication::GetInstance()->is_student_ = true;
  }
  void TearDown() override { ui::UISettings::ResetForTesting(); }

  zarn_testing::TempFolder folder_;
};

// Only the exact string "en" selects the English section; "EN", a number or no value selects
// "update_ch". Sections are not mixed: English lacks kUpgradeFail here and yields an empty text.
// For a non-student, kProgressTip is answered from kProgressTipSK.
TEST_F(UiSettingsTest, LanguageChoosesTheSectionAndTheSkinTheProgressTip) {
  folder_.WriteFile("UI.json", R"({"update_ch": {"kProgressTip": "ch tip", "kUpgradeFail": "ch fail"},
                                   "update_en": {"kProgressTip": "en tip", "kProgressTipSK": "en sk"}})");
  struct Case {
    const char* app_json;  // null: no app.json
    bool student;
    bool init;
    std::string tip;
    std::string fail;
  } cases[] = {
      {R"({"language": "en"})", true, true, "en tip", ""},
      {R"({"language": "en"})", false, true, "en sk", ""},
      {R"({"language": "EN"})", true, true, "ch tip", "ch fail"},
      // The teacher skin without its own tip shows none.
      {R"({"language": "ch"})", false, true, "", "ch fail"},
      {R"({})", true, true, "ch tip", "ch fail"},
      {R"({"language": 3})", true, true, "ch tip", "ch fail"},
      {nullptr, true, false, "", ""},
      {"[]", true, false, "", ""},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.app_json ? item.app_json : "no app.json");
    // Texts survive a further load, so without this reset the case with no app.json would still
    // find "ch tip" from the case before it.
    ui::UISettings::ResetForTesting();
    // Removes the previous case's file, which the null case would otherwise read.
    unlink(folder_.Path("app.json").c_str());
    if (item.app_json)
      folder_.WriteFile("app.json", item.app_json);
    app::MainApplication::GetInstance()->is_student_ = item.student;
    EXPECT_EQ(item.init, ui::UISettings::Init());
    EXPECT_EQ(item.tip, ui::UISettings::GetText("kProgressTip"));
    EXPECT_EQ(item.fail, ui::UISettings::GetText("kUpgradeFail"));
    EXPECT_EQ("", ui::UISettings::GetText("kMissing"));
  }
}

// There is no reset between the loads here, because what carries over from one to the next is the
// point. A numeric value is read as its text, 7 as "7".
TEST_F(UiSettingsTest, LaterLoadsOverwriteAndBadFilesKeepTheTexts) {
  folder_.WriteFile("app.json", R"({"language": "ch"})");
  folder_.WriteFile("UI.json", R"({"update_ch": {"kUpgradeFail": "first", "kNumber": 7}})");
  EXPECT_TRUE(ui::UISettings::Init());
  EXPECT_EQ("first", ui::UISettings::GetText("kUpgradeFail"));
  EXPECT_EQ("7", ui::UISettings::GetText("kNumber"));
  folder_.WriteFile("UI.json", R"({"update_ch": {"kUpgradeFail": "second"}})");
  EXPECT_TRUE(ui::UISettings::Init());
  EXPECT_EQ("second", ui::UISettings::GetText("kUpgradeFail"));
  // Three kinds of damage: text that does not parse, a root that is not an object, and a section
  // that is not an object.
  for (const char* damaged : {"{not json", "[1]", R"({"update_ch": "text"})"}) {
    SCOPED_TRACE(damaged);
    folder_.WriteFile("UI.json", damaged);
    // Init still succeeds with a damaged UI.json; in these tests it fails only when app.json is
    // absent or not an object.
    EXPECT_TRUE(ui::UISettings::Init());
    EXPECT_EQ("second", ui::UISettings::GetText("kUpgradeFail"));
  }
}

}  // namespace
}  // namespace prandel_test
