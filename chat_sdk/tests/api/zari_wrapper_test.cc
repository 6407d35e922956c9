/*
 * Drives the engine through set-up, token queries, logout and settings answers, and checks the
 * result in the log, the session state and the listener's events. A test installs its access query
 * before it calls GetToken, which runs the query on another thread; what follows from the query is
 * therefore waited for. The engine, the client and g_zedaZUVConfig are shared by the whole
 * process, so tests undo what they set or leave it to TearDown.
 */
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include <json/json.h>

#include "NetworkService.h"
#include "ZariWrapper.h"
#include "ZedaZUVConfig.h"
#include "jw_chat/PMChatClient.h"
#include "quillet_seams.h"
#include "quillet_test_support.h"
#include "task/LogoutTask.h"
#include "test_access_queries.h"
#include "testing/support/wait_until.h"

namespace jw_chat {
namespace {

using namespace std::chrono_literals;
using testing_support::BlockingAccessQuery;
using testing_support::FixedAccessQuery;
using testing_support::LogCapture;
using testing_support::RecordingListener;
using ::zarn_testing::WaitUntil;

// The engine as the client drives it, with the client's delivery thread and
// a recording listener.
class Engine : public ::testing::Test {
 protected:
  // The process id in the folder name keeps test processes that run side by side apart. Tests
  // within one process use the same name one after the other, which works because TearDown removes
  // the folder.
  void SetUp() override {
    folder_ =
        std::filesystem::temp_directory_path() / ("quillet_engine_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
    client_ = PMChatClientFactory::GetInstance();
    // listener_ is a fixture member, so it is still alive when TearDown releases the client. A
    // listener local to a test body would be gone before that.
    client_->SetListener(&listener_);
    engine_ = ZariWrapper::GetInstance();
  }
  void TearDown() override {
    // Some tests end with the engine initialised and a query still blocked, so the client is
    // released first and the folder, which may hold the log, is removed after it.
    PMChatClientFactory::ReleaseInstance();
    std::filesystem::remove_all(folder_);
  }

  std::filesystem::path folder_;
  PMChatClient* client_ = nullptr;
  ZariWrapper* engine_ = nullptr;
  RecordingListener listener_;
  LogCapture log_;
};

TEST_F(Engine, WorkPathLosesItsTrailingSlashesAndHoldsTheFileLog) {
  ASSERT_EQ(engine_->Init("app", "key", folder_.string() + "///", kDAZuzaRoleStudent), 0);
  EXPECT_EQ(engine_->Profile().GetWorkFolder(), folder_.string());
  const std::filesystem::path logFolder = folder_ / "ZedaZuvLog";
  // The logged path has two slashes before ZedaZuvLog while logFolder has one. Both name the same
  // directory, since repeated slashes count as one in a POSIX path.
  EXPECT_TRUE(log_.Contains("log path[" + folder_.string() + "//ZedaZuvLog]"));
  ASSERT_TRUE(std::filesystem::is_directory(logFolder));
  bool found = false;
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix:
  // "DAZUZA_1" would count, "x_DAZUZA" would not.
  for (const auto& entry : std::filesystem::directory_iterator(logFolder))
    found |= entry.path().filename().string().rfind("DAZUZA", 0) == 0;
  EXPECT_TRUE(found);
  engine_->UnInit();
}

// Init accepts the empty path and returns 0, but from then on SetLogPath has no visible effect: it
// writes no version line and makes no folder. After UnInit the same call opens the log at once.
TEST_F(Engine, AnEmptyWorkPathOpensNoFileLogUntilUnInit) {
  ASSERT_EQ(engine_->Init("app", "key", "", kDAZuzaRoleStudent), 0);
  engine_->SetLogPath((folder_ / "early").string());
  EXPECT_FALSE(log_.Contains("sdk version["));
  EXPECT_FALSE(std::filesystem::exists(folder_ / "early"));
  engine_->UnInit();
  engine_->SetLogPath((folder_ / "late").string());
  EXPECT_TRUE(log_.Contains("sdk version[v2.1.9 2021.04.14], log path["));
  EXPECT_TRUE(std::filesystem::exists(folder_ / "late"));
}

TEST_F(Engine, GetTokenTwiceStopsTheRunningQueryAndStartsANewThread) {
  auto query = std::make_shared<BlockingAccessQuery>();
  engine_->SetAccessQuery(query);
  ASSERT_EQ(engine_->Init("app", "key", folder_.string(), kDAZuzaRoleStudent), 0);
  engine_->GetToken("user", "pw", false, true, 0);
  // The first query has to be inside its loop before the second GetToken, or there might be no
  // running query to stop.
  ASSERT_TRUE(WaitUntil([&] { return query->running == 1; }));
  EXPECT_EQ(engine_->Session().State(), ZariWrapper::kLoginRunning);
  std::future<int32_t> second = std::async(
      std::launch::async, [&] { return engine_->GetToken("user", "pw", false, true, 0); });
  // The second call runs on another thread so that the wait can be timed. It has to end the first
  // query before it returns, which is why stopped is checked right after without waiting, while
  // the second query starts on its own thread and is waited for.
  ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(query->stopped, 1);
  ASSERT_TRUE(WaitUntil([&] { return query->calls == 2; }));
  EXPECT_EQ(engine_->Session().State(), ZariWrapper::kLoginRunning);
  EXPECT_TRUE(engine_->Session().LoginWanted());
}

// Logout and UnInit stop a query that is still running and join its thread
// before they return, whatever the login state.
TEST_F(Engine, LogoutAndUnInitEndARunningQuery) {
  struct Case {
    const char* name;
    std::function<void()> stop;
  } const kCases[] = {
      {"Logout", [&] { engine_->Logout(""); }},
      {"UnInit", [&] { engine_->UnInit(); }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto query = std::make_shared<BlockingAccessQuery>();
    engine_->SetAccessQuery(query);
    ASSERT_EQ(engine_->Init("app", "key", folder_.string(), kDAZuzaRoleStudent), 0);
    engine_->GetToken("user", "pw", false, true, 0);
    ASSERT_TRUE(WaitUntil([&] { return query->running == 1; }));
    // Cleared only once the query is running, so the checks below see just the lines that the stop
    // itself causes.
    log_.Clear();
    testing_support::ScopedReportRecorder reports;
    std::future<void> done = std::async(std::launch::async, c.stop);
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(query->stopped, 1);
    EXPECT_EQ(engine_->Session().State(), ZariWrapper::kIdle);
    EXPECT_FALSE(engine_->Session().LoginWanted());
    EXPECT_FALSE(log_.Contains("setLongLinkAddress"));
    EXPECT_FALSE(log_.Contains("start task"));
    for (const ReportRecorder::Entry& entry : reports.Entries())
      EXPECT_NE(entry.kind, ReportRecorder::Kind::kRecord) << entry.text;
    // A stopped query is neither a success nor a failure to the listener: no login answer is
    // delivered. The listener is not cleared between the rounds, so the second round would also
    // notice a late event of the first.
    EXPECT_TRUE(listener_.Events().empty());
    // Logout leaves the engine initialised, so it is closed here before the next round calls Init.
    // For the UnInit case this is a second UnInit in a row.
    engine_->UnInit();
  }
}

// Login and Relogin are called directly, in place of a link that comes up late. As Logout has
// withdrawn the wish to log in, neither may get as far as its "end" line.
TEST_F(Engine, ALinkConnectedAfterLogoutStartsNoLogin) {
  auto query = std::make_shared<BlockingAccessQuery>();
  engine_->SetAccessQuery(query);
  ASSERT_EQ(engine_->Init("app", "key", folder_.string(), kDAZuzaRoleStudent), 0);
  engine_->GetToken("user", "pw", false, true, 0);
  engine_->Logout("");
  log_.Clear();
  engine_->Login(false);
  engine_->Relogin();
  EXPECT_FALSE(log_.Contains("Login end"));
  EXPECT_FALSE(log_.Contains("Relogin end"));
}

// The code is the same for all three failures, so only the text tells the listener what went
// wrong.
TEST_F(Engine, AccessFailuresAnswerTheLoginWithCode100) {
  struct Case {
    const char* name;
    std::shared_ptr<AccessQuery> query;
    const char* info;
  } const kCases[] = {
      {"query failed", std::make_shared<FixedAccessQuery>(AccessQuery::kFailed, "x"), "x"},
      // Without a test query the real queries run; no configuration server
      // is set, so its URL is refused at once.
      {"no query", nullptr, "config url para error"},
      {"no normal address", std::make_shared<FixedAccessQuery>(0, ""), "can not get access addrs."},
  };
  // No server answers in this test, so the user in the login answer has to come from here (the
  // nickname) and from GetToken (the id).
  JWLiveInfo info;
  info.nickname = "nick";
  info.liveId = "live";
  engine_->SetLiveInfo(info);
  ASSERT_EQ(engine_->Init("app", "key", folder_.string(), kDAZuzaRoleStudent), 0);
  // Events pile up over the cases, so the third case waits for three events and reads the last
  // login.
  size_t expected = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    engine_->SetAccessQuery(c.query);
    engine_->GetToken("user", "pw", false, true, 0);
    ASSERT_TRUE(listener_.WaitForEvents(++expected));
    const PMChatClientListener::PMLoginResp resp = listener_.logins.back();
    EXPECT_EQ(resp.code, 100);
    EXPECT_EQ(resp.info, c.info);
    EXPECT_EQ(resp.user.nickname, "nick");
    EXPECT_EQ(resp.user.jwId, "user");
    EXPECT_EQ(engine_->Session().State(), ZariWrapper::kLost);
  }
}

TEST_F(Engine, ASuccessfulQueryPointsTheLinkAtTheFirstNormalAddress) {
  auto query = std::make_shared<FixedAccessQuery>(
      0, "", std::vector<AccessAddr>{{"127.0.0.1", 4000}, {"127.0.0.2", 4001}}, "token");
  engine_->SetAccessQuery(query);
  ASSERT_EQ(engine_->Init("app", "key", folder_.string(), kDAZuzaRoleStudent), 0);
  engine_->GetToken("user", "pw", false, true, 0);
  ASSERT_TRUE(WaitUntil([&] { return log_.Contains("setLongLinkAddress"); }));
  // The first address handed to the link. (Nothing listens there, so failed
  // connects may already have switched the engine on to the next one.)
  std::string first;
  for (const std::string& line : log_.Lines()) {
    if (line.find("setLongLinkAddress") != std::string::npos) {
      first = line;
      break;
    }
  }
  EXPECT_NE(first.find("setLongLinkAddress, host: 127.0.0.1, port: 4000"), std::string::npos)
      << first;
  // The query's token is kept along with its addresses.
  EXPECT_EQ(engine_->Access().Token(), "token");
}

TEST_F(Engine, ASettingsAnswerSetsTheTaskTimeOutAndTheReportLimits) {
  Json::Value sdkconfig(Json::objectValue);
  sdkconfig["msg_send_timeout"] = 3000;
  sdkconfig["msg_send_retry"] = 3;
  sdkconfig["accu_log_count"] = 7;
  engine_->parseSdkConfig(sdkconfig);
  EXPECT_EQ(NetworkService::GetInstance()->GetLogHandle().BatchCount(), 7);
  // The settings apply to a task started after them: 3 tries of 3000 ms give the 9000 in its log
  // line.
  engine_->StartTask(std::make_shared<LogoutTask>());
  EXPECT_TRUE(log_.Contains("total_timetout:9000"));
  // An empty answer does not mean "no change": the missing fields go back to their defaults, here
  // from 3000 to 5000 and from 7 to 50. That also resets the shared settings for later tests.
  engine_->parseSdkConfig(Json::Value(Json::objectValue));
  EXPECT_EQ(g_zedaZUVConfig.msg_send_timeout, 5000);
  EXPECT_EQ(NetworkService::GetInstance()->GetLogHandle().BatchCount(), 50);
}

}  // namespace
}  // namespace jw_chat
