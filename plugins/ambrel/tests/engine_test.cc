// The method table, dispatch, version comparison and progress arithmetic.
#include <gtest/gtest.h>

#include "plugins/ambrel/tests/engine_fixture.h"

namespace ambrel_test {
namespace {

// Every page method by the name the page calls it (misspellings included), each reaching its
// handler: a name missing from the table answers 1 with an empty text.
TEST_F(EngineTest, EachOfTheThirtyThreePageMethodsReachesItsHandler) {
  StartEngine();
  const char* const kNames[] = {
      "WriteLog",          "GetExtensionVersions",      "GetLatestExtensionVersion",
      "GetAllExtensionsVersions", "SetUserInfo",        "GetNativeWebVersions",
      "GetExtensionUpgradeParams", "GetExtensionUpgradeInfo", "DownloadExtension",
      "CheckForUpgrade",   "Upgrade",                   "DwonloadResourceZipFile",
      "DwonloadResourceFile", "CancelDownload",         "GetResourceInfo",
      "DeleteResource",    "GetResourceRootPath",       "DeleteResourceFile",
      "Restart",           "CancelUpgrade",             "RequestProxyConfig",
      "Removedir",         "DownLoadAndUnzip",          "GetTnPath",
      "CheckFileExist",    "DeleteOtherDirs",           "UploadLogFile",
      "OpenUrl",           "WriteFile",                 "ReadFile",
      "ListFile",          "RemoveDirs",                "Screenshot",
  };
  // Equal counts plus the loop below pin the table both ways: a new method must be added here too.
  EXPECT_EQ(std::size(kNames), engine_->method_names().size());
  for (const char* name : kNames) {
    auto callback = Call(name, "{}");
    // Some handlers answer from another thread, so the test waits rather than reading the answers
    // at once.
    ASSERT_TRUE(callback->WaitForAnswers(1)) << name;
    const zarn_testing::RecordedAnswer answer = callback->answers()[0];
    // Only the exact "no such method" answer fails. A handler may well refuse the empty parameters
    // with another code, and that still shows it was reached.
    EXPECT_FALSE(!answer.success && answer.code == 1 && answer.text.empty()) << name;
  }
}

TEST_F(EngineTest, UnknownAndWrongCaseNamesAnswerNoSuchMethod) {
  StartEngine();
  // The lookup is exact: a change of case or a trailing space is enough to miss.
  for (const char* name : {"NoSuchThing", "writelog", "WRITELOG", "WriteLog ", ""}) {
    zarn_testing::RecordedAnswer answer = CallOnce(name, "{}");
    EXPECT_FALSE(answer.success) << name;
    EXPECT_EQ(answer.code, 1) << name;
    EXPECT_EQ(answer.text, "") << name;
  }
}

TEST_F(EngineTest, CompareVersionCases) {
  StartEngine();
  struct Case {
    const char* a;
    const char* b;
    int expected;
  } cases[] = {
      {"1.2.3.", "1.2.3.0", 0},   {"1.0.0.10", "1.0.0.9", 1}, {"1.2", "1.3", 0},
      {"1.0.0.0", "1.0.0", 0},    {"2.0.0.0", "10.0.0.0", -1}, {"", "", 0},
      {"1.2.3.4", "1.2.3.4", 0},  {"1..2.3", "1.0.2.3", 0},    {"3.0.0.0", "2.9.9.9", 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(engine_->CompareVersion(c.a, c.b), c.expected) << c.a << " vs " << c.b;
}

TEST_F(EngineTest, ProgressSpreadsOverThePackagesAndNeverExceedsOneHundred) {
  StartEngine();
  zarn_testing::RecordingMethodCallback callback;
  // For {2, 3, 50} the finished package gives 100 / 3 = 33 and the running one 50 / 3 = 16 in
  // whole numbers, hence 49 and not 50. The same sum for {3, 3, 100} would stop at 66 + 33 = 99,
  // yet 100 is expected, so the end must be reported exactly. With a count of 0 the percentage
  // passes through unchanged.
  struct Case {
    uint32_t number;
    uint32_t count;
    int percent;
    int expected;
  } cases[] = {
      {2, 3, 50, 49}, {3, 3, 99, 99}, {3, 3, 100, 100}, {0, 0, 42, 42},
      {1, 1, 100, 100}, {5, 3, 100, 100},  // a count below the number stays capped
  };
  engine_->jobs().set_progress_callback(&callback);
  for (const Case& c : cases) {
    engine_->jobs().set_package_state(c.number, c.count);
    engine_->jobs().OnProgress(c.percent);
  }
  auto answers = callback.answers();
  // One answer for each OnProgress call is what lets index i pair answers with cases below.
  ASSERT_EQ(answers.size(), std::size(cases));
  for (size_t i = 0; i < answers.size(); ++i)
    EXPECT_EQ(Parse(answers[i].text)["ret"].asInt(), cases[i].expected) << i;
  // The callback is a local that dies before TearDown, so it must be unhooked. The extra
  // OnProgress then shows that progress without a callback is dropped.
  engine_->jobs().set_progress_callback(nullptr);
  engine_->jobs().OnProgress(10);
  EXPECT_EQ(callback.answers().size(), std::size(cases));
}

TEST_F(EngineTest, SetUserInfoKeepsTheCoreKeysAndAddsTheUserIdentity) {
  data_.WriteFile("upload_config/tn1/upload_config.json",
                  "{\"server_url\": \"http://s\", \"tn\": \"tn1\", \"third_log\": [\"/x\"], "
                  "\"user_id\": \"old\"}");
  StartEngine();
  // The cases share one file and depend on their order. The second omits the description and so
  // clears the "d" of the first; the refused ones carry "x" or a wrong type, and none of that may
  // reach the file.
  struct Case {
    const char* params;
    bool success;
    const char* description;  // stored afterwards
  } cases[] = {
      {"{\"user_id\": \"u7\", \"institution_id\": \"i9\", \"description\": \"d\"}", true,
       "d"},
      {"{\"user_id\": \"u7\", \"institution_id\": \"i9\"}", true, ""},
      {"{\"user_id\": 7, \"institution_id\": \"i9\", \"description\": \"x\"}", false, ""},
      {"{\"institution_id\": \"i9\", \"description\": \"x\"}", false, ""},
      {"not json", false, ""},
  };
  for (const Case& c : cases) {
    zarn_testing::RecordedAnswer answer = CallOnce("SetUserInfo", c.params);
    EXPECT_EQ(answer.success, c.success) << c.params;
    if (c.success) {
      EXPECT_EQ(Parse(answer.text)["ret"].asBool(), true);
    } else {
      EXPECT_EQ(answer.code, 2) << c.params;
      // A refused call hands the page its own parameters back.
      EXPECT_EQ(answer.text, c.params);
    }
    Json::Value stored = Parse(data_.ReadFile("upload_config/tn1/upload_config.json"));
    EXPECT_EQ(stored["server_url"].asString(), "http://s") << c.params;
    EXPECT_EQ(stored["third_log"][0].asString(), "/x") << c.params;
    // This holds after the refused cases too, because the first case stored "u7" and they must
    // leave it alone.
    EXPECT_EQ(stored["user_id"].asString(), "u7") << c.params;
    EXPECT_EQ(stored["institution_id"].asString(), "i9") << c.params;
    EXPECT_EQ(stored["description"].asString(), c.description) << c.params;
  }
}

TEST_F(EngineTest, SetUserInfoStartsAfreshFromAMissingOrBrokenFile) {
  StartEngine();
  for (const char* before : {"", "{broken"}) {
    // The first pass writes nothing and so meets a missing file; the second overwrites what the
    // first pass stored with broken JSON.
    if (*before)
      data_.WriteFile("upload_config/tn1/upload_config.json", before);
    zarn_testing::RecordedAnswer answer =
        CallOnce("SetUserInfo", "{\"user_id\": \"u\", \"institution_id\": \"i\"}");
    EXPECT_TRUE(answer.success);
    Json::Value stored = Parse(data_.ReadFile("upload_config/tn1/upload_config.json"));
    EXPECT_EQ(stored["user_id"].asString(), "u") << before;
    EXPECT_EQ(stored["institution_id"].asString(), "i") << before;
  }
}

}  // namespace
}  // namespace ambrel_test
