// The report log against a loopback log server: batches and keep-alives, the
// host name then the backup address, and the stored files that wait for the
// next upload that reaches the host name.
#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CURLHandle.h"
#include "NetworkService.h"
#include "ZariWrapper.h"
#include "longlink/longlink_kit.h"
#include "task/LogHandle.h"
#include "testing/chat_services/chat_services.h"
#include "testing/support/temp_folder.h"
#include "testing/support/wait_until.h"
#include "platform/base/json.h"

namespace jw_chat {
namespace {

using Service = zarn_testing::ChatServices::Service;
using zarn_testing::WaitUntil;
namespace fs = std::filesystem;

Json::Value Parse(const std::string& text) {
  Json::Value value;
  platform::base::ParseJson(text, &value);
  return value;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& content) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

class ReportLog : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ALL_PROXY",
                             "all_proxy", "no_proxy", "NO_PROXY"})
      environment_.Unset(name);
    LogHandle::batchPollMs = 5;
    LogHandle::keepAlivePeriodMs = 60000;
    ASSERT_EQ(services_.Start(), zarn_testing::HttpTestServer::kOk);
    engine_ = ZariWrapper::GetInstance();
    ASSERT_EQ(engine_->Init("app-1", "key-1", folder_.path(), kDAZuzaRoleStudent), 0);
    SetLogServer("localhost", "127.0.0.1");
  }
  void TearDown() override {
    ZariWrapper::ReleaseInstance();
    base_chat::DefaultKit().Destroy();
    CurlSettings::SetUnresolvableHostForTesting("");
    LogHandle::batchPollMs = 100;
    LogHandle::keepAlivePeriodMs = 15000;
  }

  void SetLogServer(const std::string& hostname, const std::string& backupIp) {
    JWSDKProperty property;
    property.logServer.protocol = "http";
    property.logServer.hostname = hostname;
    property.logServer.backupIp = backupIp;
    property.logServer.port = services_.port();
    property.logServer.url = zarn_testing::ChatServices::kLogPath;
    engine_->SetSDKProperty(property);
  }
  void SetLogStatus(int status) {
    zarn_testing::ChatServices::Behaviour behaviour;
    behaviour.status = status;
    services_.SetBehaviour(Service::kLog, behaviour);
  }
  LogHandle& Log() { return NetworkService::GetInstance()->GetLogHandle(); }
  // Makes a record whose private data holds {"n": n}.
  void MakeRecord(int n, const std::string& localIp = "10.0.0.5") {
    LogReport report;
    engine_->Reports().FillUpLog(report);
    report.localIp = localIp;
    report.timeStamp = 1000 + n;
    Json::Value privateData(Json::objectValue);
    privateData["n"] = n;
    Log().MakeLogRecord(report, privateData, 0);
  }
  std::vector<Json::Value> Posted() {
    std::vector<Json::Value> bodies;
    for (const std::string& body : services_.LogBodies())
      bodies.push_back(Parse(body));
    return bodies;
  }

  zarn_testing::ScopedEnvironment environment_;
  zarn_testing::TempFolder folder_;
  zarn_testing::ChatServices services_{"app-1", "key-1"};
  ZariWrapper* engine_ = nullptr;
};

// Messages gathered while the log was stopped go out at the next start, in
// records of up to the batch count; what is not a JSON object is dropped.
TEST_F(ReportLog, MessagesLeaveInBatchesOfTheBatchCount) {
  Log().Stop();
  for (int i = 0; i < 120; ++i) {
    if (i == 10)
      Log().PushMsg("[1]");
    else if (i == 60)
      Log().PushMsg("not json");
    else
      Log().PushMsg("{\"i\":" + std::to_string(i) + "}");
  }
  Log().Start();
  ASSERT_TRUE(services_.WaitForLogRecords(3, std::chrono::seconds(10)));
  const std::vector<Json::Value> posted = Posted();
  ASSERT_EQ(posted.size(), 3u);
  const size_t expected[] = {49, 49, 20};
  int next = 0;
  for (size_t r = 0; r < 3; ++r) {
    SCOPED_TRACE(r);
    EXPECT_EQ(posted[r]["pri"].asInt(), 622);
    EXPECT_EQ(posted[r]["pridata"]["code"].asInt(), 0);
    const Json::Value& messages = posted[r]["pridata"]["messages"];
    ASSERT_EQ(messages.size(), expected[r]);
    for (const Json::Value& message : messages) {
      if (next == 10 || next == 60)
        ++next;
      EXPECT_EQ(message["i"].asInt(), next++);
    }
  }
}

TEST_F(ReportLog, KeepAliveRecordsOnlyWhileLoggedIn) {
  LogHandle::keepAlivePeriodMs = 5;
  engine_->Session().SetState(ZariWrapper::kLoggedIn);
  ASSERT_TRUE(services_.WaitForLogRecords(1, std::chrono::seconds(10)));
  const Json::Value keepAlive = Posted()[0];
  EXPECT_EQ(keepAlive["pri"].asInt(), 622);
  EXPECT_EQ(keepAlive["pridata"]["code"].asInt(), 1);
  EXPECT_FALSE(keepAlive["pridata"].isMember("messages"));

  engine_->Session().SetState(ZariWrapper::kIdle);
  // A pass that read the old state before the switch may still be making a
  // keep-alive; one that starts later makes none.
  const int64_t passes = Log().BatchPassCountForTesting() + 1;
  ASSERT_TRUE(WaitUntil([&] { return Log().BatchPassCountForTesting() > passes; }));
  // Records go out one at a time in the order they were made: once a record
  // made now has arrived, so has every keep-alive made before it, however
  // slowly they were posted.
  const auto arrived = [this](int n) {
    const std::vector<Json::Value> posted = Posted();
    return !posted.empty() && posted.back()["pridata"]["n"].asInt() == n;
  };
  MakeRecord(1);
  ASSERT_TRUE(WaitUntil([&] { return arrived(1); }, std::chrono::seconds(10)));
  const size_t before = Posted().size();
  ASSERT_TRUE(WaitUntil([&] { return Log().BatchPassCountForTesting() > passes + 6; }));
  MakeRecord(2);
  ASSERT_TRUE(WaitUntil([&] { return arrived(2); }, std::chrono::seconds(10)));
  // Nothing between the two: the passes while logged out made no keep-alive.
  EXPECT_EQ(Posted().size(), before + 1);
}

// The host name fails (no lookup: the test seam answers "could not
// resolve"); the backup address carries the host name in its Host header and
// delivers, so nothing is stored.
TEST_F(ReportLog, AHostFailureFollowedByABackupSuccessStoresNothing) {
  CurlSettings::SetUnresolvableHostForTesting("logs.test");
  SetLogServer("logs.test", "127.0.0.1");
  MakeRecord(1);
  ASSERT_TRUE(services_.WaitForLogRecords(1, std::chrono::seconds(10)));
  const auto requests = services_.Requests(Service::kLog);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Header("Host"), "logs.test");
  EXPECT_EQ(Parse(requests[0].body)["pridata"]["n"].asInt(), 1);
  // A later record proves the first upload has ended.
  MakeRecord(2);
  ASSERT_TRUE(services_.WaitForLogRecords(2, std::chrono::seconds(10)));
  EXPECT_FALSE(fs::exists(LogHandle::SummaryPath()));
  EXPECT_FALSE(fs::exists(LogHandle::FailLogPath()));
}

// Records refused at both addresses wait in the files; the next record that
// reaches the host name sends the summary, then each stored line once, and
// removes the files.
TEST_F(ReportLog, RecordsRefusedAtBothAddressesAreStoredAndSentLater) {
  SetLogStatus(500);
  MakeRecord(1);
  MakeRecord(2);
  ASSERT_TRUE(services_.WaitForLogRecords(4, std::chrono::seconds(10)));
  ASSERT_TRUE(WaitUntil([] {
    return fs::exists(LogHandle::FailLogPath()) &&
           ReadFile(LogHandle::FailLogPath()).find("\"n\":2") != std::string::npos;
  }));
  const Json::Value summary = Parse(ReadFile(LogHandle::SummaryPath()));
  ASSERT_EQ(summary["pridata"].size(), 2u);
  const std::string port = std::to_string(services_.port());
  EXPECT_EQ(summary["pridata"][0]["url"].asString(), "http://localhost:" + port + "/log");
  EXPECT_EQ(summary["pridata"][1]["url"].asString(), "http://127.0.0.1:" + port + "/log");
  for (const Json::Value& entry : summary["pridata"]) {
    EXPECT_EQ(entry["cnt"].asInt(), 2);
    EXPECT_EQ(entry["fts"].asInt64(), 1001);
    EXPECT_EQ(entry["lts"].asInt64(), 1002);
  }
  EXPECT_EQ(summary["serv"].asInt(), 920);
  const std::string lines = ReadFile(LogHandle::FailLogPath());
  std::vector<Json::Value> stored;
  std::istringstream in(lines);
  for (std::string line; std::getline(in, line);)
    stored.push_back(Parse(line));
  ASSERT_EQ(stored.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(stored[i]["pridata"]["n"].asInt(), i + 1);
    EXPECT_EQ(stored[i]["pridata"]["expired"].asString(), "true");
  }

  services_.server().ClearRequests();
  SetLogStatus(0);
  MakeRecord(3);
  ASSERT_TRUE(services_.WaitForLogRecords(4, std::chrono::seconds(10)));
  ASSERT_TRUE(WaitUntil([] { return !fs::exists(LogHandle::FailLogPath()); }));
  const std::vector<Json::Value> posted = Posted();
  ASSERT_EQ(posted.size(), 4u);
  EXPECT_EQ(posted[0]["pridata"]["n"].asInt(), 3);
  EXPECT_EQ(posted[1]["serv"].asInt(), 920);
  EXPECT_EQ(posted[2]["pridata"]["n"].asInt(), 1);
  EXPECT_EQ(posted[3]["pridata"]["n"].asInt(), 2);
  EXPECT_FALSE(fs::exists(LogHandle::SummaryPath()));
  EXPECT_FALSE(fs::exists(LogHandle::OffsetPath()));
}

// The summary stays until it is delivered: a refusal at both addresses
// keeps it.
TEST_F(ReportLog, ASummaryRefusedAtBothAddressesStays) {
  const std::string summary = "{\"pridata\":[],\"serv\":920}\n";
  WriteFile(LogHandle::SummaryPath(), summary);
  SetLogStatus(500);
  Log().PostLogErrData(summary, LogHandle::SummaryPath());
  EXPECT_EQ(services_.RequestCount(Service::kLog), 2u);
  EXPECT_EQ(ReadFile(LogHandle::SummaryPath()), summary);
  SetLogStatus(0);
  Log().PostLogErrData(summary, LogHandle::SummaryPath());
  EXPECT_FALSE(fs::exists(LogHandle::SummaryPath()));
}

TEST_F(ReportLog, StoringAFailedRecord) {
  struct Case {
    const char* name;
    std::string summaryBefore;  // "-": no summary file
    std::string localIp;
    std::string failLogBefore;
    bool offsetBefore;
    // After.
    int entries;  // -1: the summary holds null; -2: no summary file
    int firstCount;
    bool failLogKept;  // the earlier lines are still there
    bool offsetKept;
    // What is kept of the earlier lines, when not all of them.
    const char* keptPart = nullptr;
  };
  const std::string port = std::to_string(services_.port());
  const std::string hostUrl = "http://localhost:" + port + "/log";
  const std::string backupUrl = "http://127.0.0.1:" + port + "/log";
  auto entry = [](const std::string& url, const std::string& lip, const std::string& cnt) {
    return "{\"url\":\"" + url + "\",\"sip\":\"127.0.0.1\",\"cip\":\"\",\"lip\":\"" + lip +
           "\",\"fts\":1,\"lts\":1,\"cnt\":" + cnt + "}";
  };
  const std::string twoEntries = "{\"ts\":1,\"pridata\":[" + entry(hostUrl, "10.0.0.5", "1") + "," +
                                 entry(backupUrl, "10.0.0.5", "1") + "]}";
  const std::string line = "{\"pridata\":{\"n\":0}}\n";
  std::string exactly(LogHandle::kFailLogLimit - line.size(), 'x');
  exactly = line + std::string(exactly.size() - 1, ' ') + "\n";
  const Case cases[] = {
      {"first failure", "-", "10.0.0.5", "", false, 2, 1, true, true},
      {"repeat", twoEntries, "10.0.0.5", "", false, 2, 2, true, true},
      {"local address changed", twoEntries, "10.0.0.6", "", false, 4, 1, true, true},
      {"summary not json", "garbage", "10.0.0.5", "", false, -1, 0, true, true},
      {"cnt a string", "{\"pridata\":[" + entry(hostUrl, "10.0.0.5", "\"1\"") + "]}", "10.0.0.5",
       line, true, -2, 0, false, false},
      {"pridata not an array", "{\"pridata\":{\"a\":{}}}", "10.0.0.5", line, true, -2, 0, false,
       false},
      {"fail log at its limit", "-", "10.0.0.5", exactly, true, 2, 1, true, true},
      {"fail log past its limit", "-", "10.0.0.5", exactly + "y", true, 2, 1, false, false},
      // A write cut short by a kill leaves half a line: it is dropped, and the
      // new line does not join it.
      {"fail log ending in half a line", "-", "10.0.0.5", line + "{\"pridata\":{\"n\":1", true,
       2, 1, true, true, "{\"pridata\":{\"n\":0}}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(fs::path(LogHandle::SummaryPath()).parent_path());
    if (c.summaryBefore != "-")
      WriteFile(LogHandle::SummaryPath(), c.summaryBefore);
    if (!c.failLogBefore.empty())
      WriteFile(LogHandle::FailLogPath(), c.failLogBefore);
    if (c.offsetBefore)
      LogHandle::WriteOffset(LogHandle::OffsetPath(), 0);
    LogReport report;
    engine_->Reports().FillUpLog(report);
    report.localIp = c.localIp;
    report.timeStamp = 7;
    Json::Value privateData(Json::objectValue);
    privateData["n"] = 9;
    report.body = "{\"pri\":0,\"pridata\":{\"n\":9}}\n";
    Log().saveLogFile(report);

    if (c.entries == -2) {
      EXPECT_FALSE(fs::exists(LogHandle::SummaryPath()));
      EXPECT_FALSE(fs::exists(LogHandle::FailLogPath()));
    } else if (c.entries == -1) {
      EXPECT_EQ(ReadFile(LogHandle::SummaryPath()), "null\n");
    } else {
      const Json::Value summary = Parse(ReadFile(LogHandle::SummaryPath()));
      ASSERT_EQ(summary["pridata"].size(), static_cast<unsigned>(c.entries));
      EXPECT_EQ(summary["pridata"][0]["url"].asString(), hostUrl);
      EXPECT_EQ(summary["pridata"][1]["url"].asString(), backupUrl);
      EXPECT_EQ(summary["pridata"][0]["cnt"].asInt(), c.firstCount);
      EXPECT_EQ(summary["pridata"][c.entries - 1]["lts"].asInt64(), 7);
      EXPECT_EQ(summary["ts"].asInt64(), 7);
    }
    if (c.entries != -2) {
      const std::string failLog = ReadFile(LogHandle::FailLogPath());
      const std::string added = "{\"pri\":0,\"pridata\":{\"expired\":\"true\",\"n\":9}}\n";
      const std::string kept = c.keptPart ? c.keptPart : c.failLogBefore;
      EXPECT_EQ(failLog, (c.failLogKept ? kept : std::string()) + added);
    }
    EXPECT_EQ(fs::exists(LogHandle::OffsetPath()), c.offsetBefore && c.offsetKept);
  }
}

// A re-send sends whole lines (a 5000-character line in one request), skips
// lines of two characters or fewer with their line end, takes CR LF, stops
// at the first line not delivered and resumes there, so no delivered line
// goes out twice.
TEST_F(ReportLog, AResendResumesWhereItStopped) {
  const std::string longLine = "{\"l\":\"" + std::string(5000, 'a') + "\"}";
  const std::string content =
      "{\"l\":1}\n" + longLine + "\r\n" + "x\n" + "{\"l\":3}\n" + "ab\n" + "{\"l\":5}";
  WriteFile(LogHandle::FailLogPath(), content);
  zarn_testing::HttpRouteOptions options;
  options.status_sequence = {200, 200, 500, 500};
  services_.server().Serve("POST", zarn_testing::ChatServices::kLogPath,
                           zarn_testing::HttpResponse::Text(200, "{}"), options);
  std::string failLog = LogHandle::FailLogPath();
  std::string offset = LogHandle::OffsetPath();
  Log().uploadFailLogFile(failLog, offset);
  EXPECT_TRUE(fs::exists(failLog));
  EXPECT_EQ(LogHandle::ReadOffset(offset), static_cast<int>(content.find("{\"l\":3}")));
  Log().uploadFailLogFile(failLog, offset);
  EXPECT_FALSE(fs::exists(failLog));
  EXPECT_FALSE(fs::exists(offset));
  const std::vector<std::string> expected{"{\"l\":1}", longLine, "{\"l\":3}", "{\"l\":3}",
                                          "{\"l\":3}", "ab",     "{\"l\":5}"};
  EXPECT_EQ(services_.LogBodies(), expected);
}

TEST_F(ReportLog, StoredOffsetsThatCannotBeResumedReadAsTheStart) {
  const std::string content = "{\"l\":1}\n{\"l\":2}\n";
  struct Case {
    const char* name;
    std::string offsetBytes;  // "-": no file
    size_t bodies;            // lines sent
  };
  const Case cases[] = {
      {"no file", "-", 2},
      {"short", std::string("\x08\x00\x00", 3), 2},
      {"negative", std::string("\xfb\xff\xff\xff", 4), 2},
      {"past the end", std::string("\xff\x00\x00\x00", 4), 2},
      {"inside a line", std::string("\x03\x00\x00\x00", 4), 2},
      {"at the second line", std::string("\x08\x00\x00\x00", 4), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    services_.server().ClearRequests();
    WriteFile(LogHandle::FailLogPath(), content);
    fs::remove(LogHandle::OffsetPath());
    if (c.offsetBytes != "-")
      WriteFile(LogHandle::OffsetPath(), c.offsetBytes);
    std::string failLog = LogHandle::FailLogPath();
    std::string offset = LogHandle::OffsetPath();
    Log().uploadFailLogFile(failLog, offset);
    EXPECT_EQ(services_.LogBodies().size(), c.bodies);
    EXPECT_EQ(services_.LogBodies().back(), "{\"l\":2}");
  }
}

TEST(ReportLogText, JsonToTextComparesStoredValues) {
  struct Case {
    const char* json;
    const char* text;
  } cases[] = {{"12", "12"},   {"-3", "-3"}, {"1.5", "1.5"}, {"\"a b\"", "a b"}, {"true", "1"},
               {"false", "0"}, {"null", ""}, {"[1]", ""},    {"{\"a\":1}", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(JsonToText(Parse(c.json)), c.text);
  }
}

}  // namespace
}  // namespace jw_chat
