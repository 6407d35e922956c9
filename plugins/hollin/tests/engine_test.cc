// libHollin.so through the fake host: the page methods, their answers and
// records, heartbeats and the life cycle.
#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/base/json.h"
#include "testing/support/fake_extension_host.h"
#include "testing/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// Answers are compared as exact text, so the tab, the spaces around the colon and the final line
// break all count.
const char kSuccess[] = "{\n\t\"ret\" : true\n}\n";

// Counts the replies to a heartbeat, which are separate from the record the plug-in may send for
// it.
class HeartBeatCallback : public zarn::extension::IExtensionHeartBeatCallback {
 public:
  void OnHeartBeat() override { ++beats; }
  int beats = 0;
};

// Loads the library into a fresh temporary environment but does not initialize it. Each test calls
// Initialize itself, which leaves room to test the state before it.
class HollinEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The environment is set before the library loads, so that the folders derived from it lie in
    // the temporary folder and not in the user's own.
    env_.Set("LOCALAPPDATA", temp_.Path("appdata"));
    env_.Set("HOME", temp_.Path("home"));
    env_.Set("XDG_RUNTIME_DIR", temp_.Path("runtime"));
    fs::create_directories(temp_.Path("appdata"));
    fs::create_directories(temp_.Path("runtime"));
    // A runtime directory is expected to be accessible to its owner alone.
    fs::permissions(temp_.Path("runtime"), fs::perms::owner_all);
    ASSERT_EQ(host_.Load(HOLLIN_PATH), zarn_testing::FakeExtensionHost::kLoaded)
        << host_.load_error();
  }

  // The default download folder; tn is empty without an app.json beside the
  // test program.
  std::string DownloadFolder() { return temp_.Path("appdata") + "/zarnclient/tarvolesk/download//"; }

  // Returns all records since the fixture was built, so a test that looks at one call must compare
  // with the count before it.
  std::vector<Json::Value> Records() {
    std::vector<Json::Value> records;
    for (const auto& report : host_.reports().reports()) {
      Json::Value record;
      EXPECT_TRUE(platform::base::ParseJsonObject(report.json, &record));
      records.push_back(record);
    }
    return records;
  }

  // An event's name is itself a JSON object holding "event_name", so it is unpacked here. The data
  // stays raw text because some tests compare its exact bytes and others expect it to be empty.
  std::vector<std::pair<std::string, std::string>> Events() {
    std::vector<std::pair<std::string, std::string>> events;
    for (const auto& event : host_.events().events()) {
      Json::Value name;
      platform::base::ParseJson(event.event, &name);
      events.emplace_back(name["event_name"].asString(), event.data);
    }
    return events;
  }

  // Members are destroyed in reverse order: the host goes first, then the environment is released,
  // and the folder they both use goes last.
  zarn_testing::TempFolder temp_;
  zarn_testing::ScopedEnvironment env_;
  zarn_testing::FakeExtensionHost host_;
};

// Tells two failures apart: code 4 means that no engine exists, before Initialize as well as after
// Uninitialize, while code 1 means that a live engine does not know the method. Both leave the
// text empty.
TEST_F(HollinEngineTest, NoEngineBeforeInitializeAndAfterUninitialize) {
  EXPECT_EQ(host_.CallMethod("StartDownload", "{}")->First().code, 4);
  ASSERT_EQ(host_.Initialize(), 0);
  EXPECT_EQ(host_.CallMethod("NoSuchMethod", "{}")->First().code, 1);
  EXPECT_EQ(host_.CallMethod("NoSuchMethod", "{}")->First().text, "");
  // A call without a callback is ignored.
  EXPECT_EQ(host_.extension()->CallMethod("StartDownload", 13, "{}", 2, nullptr), 0);
  ASSERT_EQ(host_.Uninitialize(), 0);
  auto after = host_.CallMethod("SetDataReportInfo", R"({"uid":"u","tid":"t"})")->First();
  EXPECT_EQ(after.code, 4);
  EXPECT_EQ(after.text, "");
}

// Both heartbeats are answered, so beats is 2, but only the first leaves a record.
TEST_F(HollinEngineTest, RegistersUnderItsIdAndReportsTheFirstHeartBeatOnly) {
  ASSERT_EQ(host_.Initialize(), 0);
  EXPECT_EQ(host_.recovery().registered_heartbeats(), std::vector<std::string>{"Hollin"});
  EXPECT_EQ(host_.recovery().init_finished(), std::vector<std::string>{"Hollin"});
  HeartBeatCallback callback;
  host_.recovery().HeartBeat("Hollin", &callback);
  host_.recovery().HeartBeat("Hollin", &callback);
  EXPECT_EQ(callback.beats, 2);
  std::vector<Json::Value> records = Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["lc"]["event_name"], "9");
  EXPECT_EQ(records[0]["lc"]["event_content"]["downloader_status"], "1");
}

// A null callback is accepted and still uses the heartbeat record, with status "0" in place of
// "1".
TEST_F(HollinEngineTest, HeartBeatWithoutCallbackReportsZero) {
  ASSERT_EQ(host_.Initialize(), 0);
  host_.recovery().HeartBeat("Hollin", nullptr);
  std::vector<Json::Value> records = Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["lc"]["event_content"]["downloader_status"], "0");
}

// Recovery is announced twice: to the page as an event with empty data, and to the log as record
// "10". The comparison covers the whole lc, so an added event_content would fail it.
TEST_F(HollinEngineTest, RecoverySendsEventAndRecordAndReleasesTheBuffer) {
  ASSERT_EQ(host_.Initialize(), 0);
  // A saved record makes the host hand over a new char[] buffer.
  host_.recovery().store("Hollin")->Save("k", 1, "d", 1);
  host_.recovery().StartRecovery("Hollin");
  auto events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "CrashRecovery");
  EXPECT_EQ(events[0].second, "");
  std::vector<Json::Value> records = Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["lc"], Json::Value([] {
              Json::Value lc(Json::objectValue);
              lc["event_name"] = "10";
              return lc;
            }()));
}

// One call with its expected answer. An lc of "*" demands that a record is sent but leaves its
// content unchecked; an empty lc demands that none is sent.
struct MethodCase {
  const char* method;
  std::string params;
  bool success;
  int code;
  std::string text;
  // The lc of the record the call sends, or empty for none.
  std::string lc;
};

// The rows share one engine and run in order, so their order matters. The first row sets uid and
// tid for all later records, and the second, refused for its numeric uid, must leave them as they
// were.
TEST_F(HollinEngineTest, PageMethodsAnswerAndReport) {
  ASSERT_EQ(host_.Initialize(), 0);
  // The folder ends in two slashes and the records show the configured names appended to it
  // unchanged, as in "download//course".
  const std::string folder = DownloadFolder();
  fs::create_directories(folder + "sub");
  // Only this file exists, so of the two paths asked about in one CheckDownloadFileExist row one
  // is found and the other is not.
  std::ofstream(folder + "sub/present.zip") << "x";

  // The SetDownloadConfig rows show how values are adjusted: limitRate 0 becomes "500k" and 64
  // becomes "64k"; threadNum 9 is cut to 5 and -1 becomes 3. A missing or wrongly typed value is
  // refused without a record, while a path outside the folder is refused with a "fail" record. The
  // answer and the record can differ: StartDownload with an empty list answers success but records
  // "fail".
  const MethodCase kCases[] = {
      {"SetDataReportInfo", R"({"uid":"u1","tid":"t1"})", true, 0, kSuccess, ""},
      {"SetDataReportInfo", R"({"uid":1,"tid":"t1"})", false, 3, "", ""},
      {"SetDownloadConfig", R"({"downloadDir":"course","unzipDir":"u","limitRate":0,"threadNum":9})",
       true, 0, kSuccess,
       R"({"event_name":"1","event_content":{"code":"success","download_dir":")" + folder +
           R"(course","unzip_dir":")" + folder + R"(u","limit_rate":"500k","thread_number":"5"}})"},
      {"SetDownloadConfig", R"({"downloadDir":"d","unzipDir":"u","limitRate":64,"threadNum":-1})",
       true, 0, kSuccess,
       R"({"event_name":"1","event_content":{"code":"success","download_dir":")" + folder +
           R"(d","unzip_dir":")" + folder + R"(u","limit_rate":"64k","thread_number":"3"}})"},
      {"SetDownloadConfig", R"({"downloadDir":"d","unzipDir":"u","limitRate":"5","threadNum":1})",
       false, 3, "", ""},
      {"SetDownloadConfig", R"({"downloadDir":"d","unzipDir":"u","limitRate":5})", false, 3, "", ""},
      {"SetDownloadConfig", R"([1,2])", false, 3, "", ""},
      {"SetDownloadConfig", R"({"downloadDir":"../x","unzipDir":"u","limitRate":5,"threadNum":1})",
       false, 3, "",
       R"({"event_name":"1","event_content":{"code":"fail","download_dir":")" + folder +
           R"(../x","unzip_dir":")" + folder +
           R"(u","limit_rate":"5k","thread_number":"1","desc":"invalid path"}})"},
      {"SetDownloadConfig", R"({"downloadDir":"/abs","unzipDir":"u","limitRate":5,"threadNum":1})",
       false, 3, "", "*"},
      {"AddDownloadTask", R"({"workList":5})", false, 3, "", ""},
      {"AddDownloadTask", "not json", false, 3, "", ""},
      {"StartDownload", "ignored", true, 0, kSuccess,
       R"({"event_name":"3","event_content":{"code":"fail","desc":"work list is empty"}})"},
      {"ResumeDownload", "", false, 3, "",
       R"({"event_name":"7","event_contet":{"code":"fail","desc":"work list is empty"}})"},
      {"CheckDownloadFileExist", "[]", true, 0, "null\n", ""},
      {"CheckDownloadFileExist", R"([{"filePath":"sub/present.zip","extra":7},{"filePath":"gone"}])",
       true, 0,
       "[\n\t{\n\t\t\"exists\" : true,\n\t\t\"extra\" : 7,\n\t\t\"filePath\" : \"sub/present.zip\"\n\t},"
       "\n\t{\n\t\t\"exists\" : false,\n\t\t\"filePath\" : \"gone\"\n\t}\n]\n",
       ""},
      {"CheckDownloadFileExist", R"({"filePath":"a"})", false, 2,
       "{\n\t\"msg\" : \"[DownloaderEngine::OnCallMethod_CheckDownloadFileExist] params error\"\n}\n",
       ""},
      {"CheckDownloadFileExist", R"([{"filePath":"a"},1])", false, 2,
       "{\n\t\"msg\" : \"[DownloaderEngine::OnCallMethod_CheckDownloadFileExist] param error\"\n}\n",
       ""},
      {"CheckDownloadFileExist", R"([{"filePath":""}])", false, 2,
       "{\n\t\"msg\" : \"[DownloaderEngine::OnCallMethod_CheckFileExists] filePath is null string\"\n}\n",
       ""},
      {"CheckDownloadFileExist", "[{\"filePath\":\"bad\xff\"}]", false, 2,
       "{\n\t\"msg\" : \"[DownloaderEngine::OnCallMethod_CheckFileExists] decode error\"\n}\n", ""},
      {"CheckDownloadFileExist", R"([{"filePath":"../../../../../../etc/passwd"}])", false, 2,
       "{\n\t\"msg\" : \"[DownloaderEngine::OnCallMethod_CheckDownloadFileExist] param error\"\n}\n",
       ""},
      {"RemoveDownloadDir", R"({"path":"not json"})", false, 3, "", ""},
      {"RemoveDownloadDir", R"({"path":"{\"data\":[]}"})", true, 0, kSuccess, ""},
      {"RemoveDownloadFile", R"({"fileName":"{\"data\":[\"nothing-here\"]}"})", true, 0, kSuccess, ""},
      {"RemoveDownloadFile", R"({"path":"{}"})", false, 3, "", ""},
      {"NoSuchMethod", "{}", false, 1, "", ""},
  };
  for (const MethodCase& c : kCases) {
    // Records pile up over the rows, so each call is judged by the growth of the count: by one
    // when an lc is given, else by zero.
    const size_t records_before = Records().size();
    auto answer = host_.CallMethod(c.method, c.params)->First();
    const std::string label = std::string(c.method) + " " + c.params;
    EXPECT_EQ(answer.success, c.success) << label;
    EXPECT_EQ(answer.code, c.code) << label;
    EXPECT_EQ(answer.text, c.text) << label;
    std::vector<Json::Value> records = Records();
    if (c.lc.empty()) {
      EXPECT_EQ(records.size(), records_before) << label;
    } else {
      ASSERT_EQ(records.size(), records_before + 1) << label;
      if (c.lc != "*") {
        Json::Value expected;
        ASSERT_TRUE(platform::base::ParseJson(c.lc, &expected)) << c.lc;
        EXPECT_EQ(records.back()["lc"], expected) << label;
      }
      // Checked after every recorded row, which also shows that the refused SetDataReportInfo call
      // changed nothing.
      EXPECT_EQ(records.back()["uid"], "u1");
      EXPECT_EQ(records.back()["tid"], "t1");
    }
  }
  // The first record of the process carries lid 1.
  EXPECT_EQ(Records().front()["lid"], 1);
  // The SetDataReportInfo rows send no record, so lid 1 falls to the first SetDownloadConfig row,
  // whose event_name is "1".
  EXPECT_EQ(Records().front()["lc"]["event_name"], "1");
}

// Pausing with no running task is no error: it answers success and still sends the pause event,
// with a null resource_name.
TEST_F(HollinEngineTest, PauseWithNothingRunningAndCurrentTaskStatus) {
  ASSERT_EQ(host_.Initialize(), 0);
  EXPECT_EQ(host_.CallMethod("PauseDownload", "{}")->First().text, kSuccess);
  auto events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "download_tasklist_pause");
  EXPECT_EQ(events[0].second, "{\n\t\"resource_name\" : null\n}\n");
  // This answer has four-space indentation and an empty array spread over two lines, unlike the
  // tab form of the other answers, so a page that compares text must not treat them alike.
  auto status = host_.CallMethod("GetCurrentTaskStatus", "{}")->First();
  EXPECT_TRUE(status.success);
  // Qt's indented form.
  EXPECT_EQ(status.text, "{\n    \"currentTask\": [\n    ]\n}\n");
}

// Asks for four removals in one call: a real folder, a path that climbs out, an empty path and a
// link that leads outside. The first and the last succeed, the other two are refused.
TEST_F(HollinEngineTest, RemovalStaysBelowTheDownloadFolder) {
  ASSERT_EQ(host_.Initialize(), 0);
  const std::string folder = DownloadFolder();
  fs::create_directories(folder + "course/pkg");
  std::ofstream(folder + "course/pkg/a.txt") << "a";
  std::ofstream(temp_.Path("sentinel")) << "kept";
  fs::create_directories(temp_.Path("outside"));
  std::ofstream(temp_.Path("outside/b.txt")) << "b";
  // The link lies inside the download folder but its target does not, so a removal that followed
  // it would delete b.txt.
  fs::create_symlink(temp_.Path("outside"), folder + "link");

  // The "path" value is JSON text inside a JSON string, hence the escaped quotes; the list of
  // names is its "data" array.
  auto answer = host_.CallMethod(
      "RemoveDownloadDir",
      R"({"path":"{\"data\":[\"course/pkg\",\"../../../../../sentinel\",\"\",\"link\"]}"})");
  // The answer is success although two entries fail. The outcome of each entry comes only in its
  // own RemoveStatus event.
  EXPECT_EQ(answer->First().text, kSuccess);
  // Each entry gives one event, and all four must have arrived before the results are read and the
  // disk is checked.
  ASSERT_TRUE(host_.events().WaitForEvents(4));
  std::vector<std::string> results;
  for (const auto& event : Events()) {
    ASSERT_EQ(event.first, "RemoveStatus");
    Json::Value data;
    ASSERT_TRUE(platform::base::ParseJson(event.second, &data));
    // Reduces an event to its result and the last part of its path. The empty entry leaves no file
    // name after normalizing, which gives "false " with nothing behind the space.
    results.push_back(data["ret"].asString() + " " +
                      fs::path(data["path"].asString()).lexically_normal().filename().string());
  }
  // Sorting makes the comparison independent of the order in which the removals finish.
  std::sort(results.begin(), results.end());
  EXPECT_EQ(results, (std::vector<std::string>{"false ", "false sentinel", "true link", "true pkg"}));
  EXPECT_FALSE(fs::exists(folder + "course/pkg"));
  EXPECT_TRUE(fs::exists(temp_.Path("sentinel")));
  // The link went as a link; what it pointed at stays.
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder + "link")));
  EXPECT_TRUE(fs::exists(temp_.Path("outside/b.txt")));
  // The empty entry would stand for the download folder itself, so its refusal is what keeps this
  // folder in place.
  EXPECT_TRUE(fs::exists(folder));
}

// Crosses six methods with ten parameter texts, 60 calls in all. The failure code depends on the
// method and not on the kind of mistake: 2 for CheckDownloadFileExist, 3 for the other five.
TEST_F(HollinEngineTest, BadParametersAreAnsweredOnceInTheirFailureForm) {
  ASSERT_EQ(host_.Initialize(), 0);
  const char* kMethods[] = {"SetDownloadConfig",  "AddDownloadTask",        "RemoveDownloadFile",
                            "RemoveDownloadDir",  "CheckDownloadFileExist", "SetDataReportInfo"};
  // Mixes text that is not JSON, JSON that is not an object, and objects whose values have the
  // wrong type. A plain "[]" is left out because CheckDownloadFileExist accepts it.
  const char* kParams[] = {"", "null", "[{}]", "\"text\"", "12", "{\"workList\":{}}",
                           "{\"path\":[1]}", "{\"fileName\":null}", "[[]]", "{"};
  for (const char* method : kMethods) {
    for (const char* params : kParams) {
      auto callback = host_.CallMethod(method, params);
      auto first = callback->First();
      EXPECT_FALSE(first.success) << method << " " << params;
      EXPECT_EQ(first.code, std::string(method) == "CheckDownloadFileExist" ? 2 : 3)
          << method << " " << params;
      // First() yields one answer; the count shows that the failure path did not go on to answer a
      // second time.
      EXPECT_EQ(callback->answers().size(), 1u);
    }
  }
}

}  // namespace
