/*
 * Tests the updater's JSON parsing, the history file and the two program configuration files. Each
 * file test works in a temporary folder, writing a body and then checking the parsed fields or the
 * refusal. The history tests read the result back through a second object, so that the values come
 * from the disk and not from memory. The threaded ones share a single HistoryConfig between two
 * writers.
 */
#include <gtest/gtest.h>
#include <json/value.h>

#include <atomic>
#include <string>
#include <thread>

#include "pc_update_exe/app/history_config.h"
#include "pc_update_exe/app/json_file.h"
#include "pc_update_exe/app/main_application.h"
#include "pc_update_exe/report/run_data_reporter.h"
#include "testing/support/temp_folder.h"

namespace {

// The escapes cover two, three and four byte UTF-8 results. The pair d83d, de00 joins to one
// character: 0x10000 + (0x3d << 10) + 0x200 = 0x1f600. A doubled backslash is an escaped
// backslash, so the text after it stays as written.
TEST(JsonReading, EscapesDecodeToUtf8) {
  struct Case {
    const char* json;
    const char* text;
  } cases[] = {
      {R"({"v":"\u4e2d"})", "\xE4\xB8\xAD"},
      {R"({"v":"\u00e9"})", "\xC3\xA9"},
      {R"({"v":"\u3002"})", "\xE3\x80\x82"},
      {R"({"v":"\ud83d\ude00"})", "\xF0\x9F\x98\x80"},
      {R"({"v":"\\u4e2d"})", "\\u4e2d"},
      {"{\"v\":\"\xE4\xB8\xAD\"}", "\xE4\xB8\xAD"},
  };
  for (const Case& c : cases) {
    Json::Value root;
    ASSERT_TRUE(ParseJsonObject(c.json, &root)) << c.json;
    EXPECT_EQ(root["v"].asString(), c.text) << c.json;
  }
  // A lone surrogate is no character: the text is refused.
  Json::Value root;
  EXPECT_FALSE(ParseJsonObject(R"({"v":"\ud800"})", &root));
  // An array is valid JSON but no object, so it is refused just as the cut-off text below is.
  EXPECT_FALSE(ParseJsonObject("[1]", &root));
  EXPECT_FALSE(ParseJsonObject("{", &root));
}

TEST(HistoryConfig, SaveWritesSortedKeysAndLoadsBack) {
  zarn_testing::TempFolder folder;
  std::string path = folder.Path("history_dir/tn/history.json");
  HistoryConfig history;
  history.Load(path);
  // With no file there yet, loaded() stays false, but changes and a save must still work.
  EXPECT_FALSE(history.loaded());
  history.SetNotified(true);
  history.SetLastNotifyTime("2024-02-29");
  ASSERT_TRUE(history.Save());
  std::string text = folder.ReadFile("history_dir/tn/history.json");
  // The search for "Notified" cannot hit the key LastNotifyTime, which has "Notify" there, so each
  // position belongs to its own key.
  size_t a = text.find("Cancelled"), b = text.find("LastNotifyTime"),
         c = text.find("LastUpgradeTime"), d = text.find("Notified");
  EXPECT_TRUE(a < b && b < c && c < d) << text;
  HistoryConfig again;
  again.Load(path);
  EXPECT_TRUE(again.loaded());
  EXPECT_TRUE(again.notified());
  EXPECT_FALSE(again.cancelled());
  EXPECT_EQ(again.last_notify_time(), "2024-02-29");
}

// Two threads that change and save at once: the file ends with the last state saved, never
// with an older snapshot renamed over a newer one.
TEST(HistoryConfig, ConcurrentSavesLeaveTheNewestStateOnDisk) {
  zarn_testing::TempFolder folder;
  const std::string path = folder.Path("history.json");
  HistoryConfig history;
  history.Load(path);
  for (int round = 0; round < 100; ++round) {
    // Each thread counts itself in and spins until both have, so that the changes and saves
    // overlap instead of running one after the other.
    std::atomic<int> ready{0};
    auto saver = [&](const std::string& date) {
      ++ready;
      while (ready.load() < 2) {
      }
      history.SetLastNotifyTime(date);
      history.Save();
    };
    // The days run from 10 to 19, so each date is valid, and the two differ in every round: round
    // 3 uses 2024-01-13 and 2023-12-13. A stale file therefore shows.
    std::thread first(saver, "2024-01-" + std::to_string(10 + round % 10));
    std::thread second(saver, "2023-12-" + std::to_string(10 + round % 10));
    first.join();
    second.join();
    HistoryConfig on_disk;
    on_disk.Load(path);
    // Either thread may change the date last, so the file is compared with the object's final
    // state and not with a fixed date.
    ASSERT_EQ(on_disk.last_notify_time(), history.last_notify_time()) << "round " << round;
  }
}

TEST(HistoryConfig, InvalidContentIsNotLoaded) {
  zarn_testing::TempFolder folder;
  // In turn: a day that does not exist, a text that is no date, a string where a boolean belongs,
  // and no JSON at all.
  const char* kBodies[] = {
      R"({"LastNotifyTime":"2023-02-30","LastUpgradeTime":"2023-01-01","Notified":true,"Cancelled":false})",
      R"({"LastNotifyTime":"someday","LastUpgradeTime":"2023-01-01","Notified":true,"Cancelled":false})",
      R"({"LastNotifyTime":"2023-01-01","LastUpgradeTime":"2023-01-01","Notified":"yes","Cancelled":false})",
      "not json",
  };
  for (const char* body : kBodies) {
    std::string path = folder.WriteFile("h.json", body);
    HistoryConfig history;
    history.Load(path);
    EXPECT_FALSE(history.loaded()) << body;
    // The first two bodies say Notified is true, so this shows that a refused file leaves none of
    // its valid fields behind.
    EXPECT_FALSE(history.notified()) << body;
  }
  std::string date;
  // Slashes and single digits are accepted, and the result is padded to the form the file uses.
  EXPECT_TRUE(HistoryConfig::ParseDate("2024/3/5", &date));
  EXPECT_EQ(date, "2024-03-05");
}

// Which save comes last depends on scheduling, so no values are checked, only that the file left
// behind is complete enough to load.
TEST(HistoryConfig, TwoThreadsChangingAndSaving) {
  zarn_testing::TempFolder folder;
  HistoryConfig history;
  history.Load(folder.Path("h.json"));
  std::thread writer([&] {
    for (int i = 0; i < 50; ++i) {
      history.SetNotified(i % 2 == 0);
      history.Save();
    }
  });
  for (int i = 0; i < 50; ++i) {
    history.SetCancelled(i % 2 == 0);
    history.Save();
  }
  writer.join();
  HistoryConfig again;
  again.Load(folder.Path("h.json"));
  EXPECT_TRUE(again.loaded());
}

// Points the application at a temporary program folder, where the tests put the configuration
// files it parses. folder_ is declared first and so outlives application_.
class ConfigFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    application_.program_folder_ = folder_.path();
  }
  zarn_testing::TempFolder folder_;
  app::MainApplication application_;
};

TEST_F(ConfigFilesTest, AppJsonKeys) {
  folder_.WriteFile("app.json", R"({"tn":"saas_teacher","language":"en"})");
  ASSERT_TRUE(application_.ParseAppConfig());
  EXPECT_EQ(application_.product_tn_, "saas_teacher");
  EXPECT_FALSE(application_.is_student_);
  // Neither the title nor the student flag has a key in this app.json; both are settled without
  // one.
  EXPECT_EQ(application_.window_title_name_, "marovel");
  EXPECT_EQ(application_.language_, "en");
}

TEST_F(ConfigFilesTest, AppJsonFailures) {
  // Looks for the quoted code in the reporter's current record. The reporter is a shared instance,
  // so a record can outlast the call that set it.
  auto code_is = [](const char* code) {
    return RunDataReporter::GetInstance()->CurrentRecordText().find(
               std::string("\"code\":\"") + code + "\"") != std::string::npos;
  };
  // This has to run before the first WriteFile, while app.json is still missing.
  EXPECT_FALSE(application_.ParseAppConfig());
  EXPECT_TRUE(code_is("no_file_dir"));
  // The first two are not complete JSON objects. The others carry a tn with characters that are
  // refused; tn is joined into cache folder paths, where "../x" would lead elsewhere.
  const char* kBad[] = {"[]", "{", R"({"tn":"../x"})", R"({"tn":"a b"})"};
  for (const char* body : kBad) {
    folder_.WriteFile("app.json", body);
    EXPECT_FALSE(application_.ParseAppConfig()) << body;
    EXPECT_TRUE(code_is("illeg_json")) << body;
  }
  folder_.WriteFile("app.json", R"({"tn":5})");
  // A tn of the wrong kind counts as missing.
  EXPECT_TRUE(application_.ParseAppConfig());
}

TEST_F(ConfigFilesTest, PrandelJson) {
  folder_.WriteFile("Prandel.json",
                    R"({"UpdateInfoUrl":"https://test-update.example.com/u","ProductName":"zarn",
                        "ProductExe":"zarnclient","TaskName":"ZarnTask","ProductInstName":"zarn",
                        "ThirdpartyApp":[{"type":"a","name":"b"},{"type":1},"x"]})");
  ASSERT_TRUE(application_.ParseConfig());
  EXPECT_EQ(application_.product_tn_, "");
  EXPECT_FALSE(application_.is_online_);
  EXPECT_EQ(application_.task_name_, "ZarnTask");
  // Only the first of the three entries has both type and name as strings; the other two are
  // dropped without failing the parse.
  EXPECT_EQ(application_.thirdparty_apps_.size(), 1u);
  EXPECT_EQ(application_.current_version_, "");
  // Unlike a bad list entry, a ProductTn with a slash fails the whole file.
  folder_.WriteFile("Prandel.json", R"({"ProductTn":"a/b"})");
  EXPECT_FALSE(application_.ParseConfig());
  folder_.WriteFile("Prandel.json", "[]");
  EXPECT_FALSE(application_.ParseConfig());
}

}  // namespace
