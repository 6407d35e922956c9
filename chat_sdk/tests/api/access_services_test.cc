// The engine finds its way onto the long link through the loopback services
// the way the field does: the configuration query, the dispatch query, then
// the access endpoint; with the reports of each step on the log server.
#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "CURLHandle.h"
#include "NetworkService.h"
#include "ZariWrapper.h"
#include "ZedaZUVConfig.h"
#include "chat_server/chat_server.h"
#include "jw_chat/PMChatClient.h"
#include "longlink/longlink_kit.h"
#include "platform/base/json.h"
#include "proto/ChatV2Pro.h"
#include "quillet_test_support.h"
#include "tars/tars_stream.h"
#include "task/LogHandle.h"
#include "testing/chat_services/chat_services.h"
#include "testing/support/temp_folder.h"
#include "testing/support/wait_until.h"

namespace jw_chat {
namespace {

using Service = zarn_testing::ChatServices::Service;
using testing_support::LogCapture;
using testing_support::RecordingListener;

const char kAppId[] = "app-1";
const char kAppKey[] = "secret-key-1";
const char kPassword[] = "pw-1";
const char kToken[] = "tok-5e1f";

// The library's named threads ("::LogHandle", "::ZariWrapper", ...) now
// running; the loopback servers' own threads come and go with their load.
std::multiset<std::string> LibraryThreads() {
  std::multiset<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name.compare(0, 2, "::") == 0)
      names.insert(name);
  }
  return names;
}

Json::Value Parse(const std::string& text) {
  Json::Value value;
  platform::base::ParseJson(text, &value);
  return value;
}

class AccessServices : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ALL_PROXY",
                             "all_proxy", "no_proxy", "NO_PROXY"})
      environment_.Unset(name);
    jw_chat::AccessQueries::attemptSpacingMs = 200;
    jw_chat::AccessQueries::waitStepMs = 20;
    LogHandle::batchPollMs = 5;
    base_chat::stn::KitSettings settings;
    settings.connect_timeout_ms = 1000;
    settings.reconnect_delay_ms = 50;
    base_chat::stn::SetKitSettings(settings);
    base_chat::stn::SetNetworkProbe([] { return true; });
    ASSERT_TRUE(s1_.Start());
    s1_.SetPassword(kPassword);
    s1_.SetLoginAnswer(0, "welcome", 1);
    ASSERT_EQ(services_.Start(), zarn_testing::HttpTestServer::kOk);
    services_.SetAccessToken(kToken);
    services_.SetAccessEndpoints({{"127.0.0.1", s1_.port()}});

    client_ = PMChatClientFactory::GetInstance();
    client_->SetListener(&listener_);
    ASSERT_EQ(client_->Init(kAppId, kAppKey, folder_.path(), 1), 0);
    PMSDKProperty property;
    property.configServer = {"http", "localhost", "127.0.0.1",
                             zarn_testing::ChatServices::kConfigPath, services_.port()};
    property.logServer = {"http", "localhost", "127.0.0.1", zarn_testing::ChatServices::kLogPath,
                          services_.port()};
    ASSERT_EQ(client_->SetSDKProperty(property), 0);
    PMLiveInfo info;
    info.nickname = "n\xc3\xa9";
    info.liveId = "live-1";
    info.location = "a b&c";
    ASSERT_EQ(client_->SetLiveInfo(info), 0);
  }
  void TearDown() override {
    PMChatClientFactory::ReleaseInstance();
    base_chat::DefaultKit().Destroy();
    CurlSettings::SetUnresolvableHostForTesting("");
    jw_chat::AccessQueries::attemptSpacingMs = 10000;
    jw_chat::AccessQueries::waitStepMs = 100;
    LogHandle::batchPollMs = 100;
    g_zedaZUVConfig.Store(ZedaZUVConfigValues());
    LogHandle::keepAlivePeriodMs = 15000;
  }
  // The records that reached the log server, parsed.
  std::vector<Json::Value> LogRecords() {
    std::vector<Json::Value> records;
    for (const std::string& body : services_.LogBodies())
      records.push_back(Parse(body));
    return records;
  }
  // Logs in with the access answers `script` sets, which must fail the login.
  void LogInAndFail(const std::function<void()>& script) {
    script();
    const size_t before = listener_.logins.size();
    ASSERT_EQ(client_->Login("user-1", kPassword), 0);
    ASSERT_TRUE(listener_.WaitFor([&] { return listener_.logins.size() > before; }));
    EXPECT_NE(listener_.logins.back().code, 0);
  }
  // Logs out, and the services answer as before again.
  void LogOutAndRestoreTheAnswers() {
    client_->Logout("");
    services_.SetConfigBody("");
    services_.SetDispatchBody("");
  }
  bool WaitForLogRecord(const std::function<bool(const Json::Value&)>& match) {
    return zarn_testing::WaitUntil([&] {
      for (const Json::Value& record : LogRecords()) {
        if (match(record))
          return true;
      }
      return false;
    });
  }

  zarn_testing::ScopedEnvironment environment_;
  zarn_testing::TempFolder folder_;
  LogCapture log_;
  RecordingListener listener_;
  testing_chat::FakeChatServer s1_;
  zarn_testing::ChatServices services_{kAppId, kAppKey};
  PMChatClient* client_ = nullptr;
};

TEST_F(AccessServices, LoginThroughTheQueries) {
  zarn_testing::HttpTestServer closed;
  ASSERT_EQ(closed.Start(), zarn_testing::HttpTestServer::kOk);
  const uint16_t closedPort = closed.port();
  closed.Stop();
  services_.SetDispatchServers(
      {{"localhost", "127.0.0.1", closedPort}, {"localhost", "127.0.0.1", services_.port()}});
  services_.SetSdkConfig(R"({"accu_log_count": 7})");

  ASSERT_EQ(client_->Login("user-1", kPassword), 0);
  ASSERT_TRUE(listener_.WaitFor([&] { return !listener_.logins.empty(); }));
  EXPECT_EQ(listener_.logins.back().code, 0);

  // The configuration query: its nine keys in order, encoded, and signed.
  const auto config = services_.Requests(Service::kConfig);
  ASSERT_EQ(config.size(), 1u);
  EXPECT_EQ(config[0].query,
            "appId=app-1&jwId=user-1&nickname=n%C3%A9&liveId=live-1&businessId=&location=a+b%26c"
            "&sdkVer=v2.1.9+2021.04.14&agent=ZedaZuv+Windows&role=1");
  EXPECT_EQ(services_.BadSignatures(Service::kConfig), 0u);
  // Its settings took effect.
  EXPECT_EQ(NetworkService::GetInstance()->GetLogHandle().BatchCount(), 7);

  // The dispatch query: the closed server first, then the second by name, one
  // spacing later, with a time stamp 1800 s ahead.
  const auto dispatch = services_.Requests(Service::kDispatch);
  ASSERT_EQ(dispatch.size(), 1u);
  EXPECT_EQ(dispatch[0].Header("Host"), "localhost:" + std::to_string(services_.port()));
  EXPECT_EQ(services_.BadSignatures(Service::kDispatch), 0u);
  const auto offsets = services_.DispatchTimestampOffsets();
  ASSERT_EQ(offsets.size(), 1u);
  EXPECT_NEAR(offsets[0], 1800, 2);

  // The login on the long link carries the token of the dispatch answer.
  EXPECT_TRUE(s1_.LastTokenValid());
  const auto logins = s1_.FramesOf(10);
  ASSERT_EQ(logins.size(), 1u);
  ChatV2Pro::Login request;
  std::string error;
  ASSERT_EQ(platform::tars::Decode(reinterpret_cast<const uint8_t*>(logins[0].body.data()),
                                   logins[0].body.size(), &request, &error),
            0);
  EXPECT_EQ(request.accessToken, kToken);

  // The reports: the failed dispatch attempt (code 15, libcurl's 7), the
  // answered configuration (kind 2) and dispatch (kind 0) queries.
  EXPECT_TRUE(WaitForLogRecord([](const Json::Value& r) {
    return r["pri"].asInt() == 0 && r["pridata"]["code"].asInt() == 15 &&
           r["pridata"]["curl_code"].asInt() == 7;
  }));
  EXPECT_TRUE(WaitForLogRecord([](const Json::Value& r) {
    return r["pri"].asInt() == 2 && r["pridata"]["code"].asInt() == 0;
  }));
  EXPECT_TRUE(WaitForLogRecord([](const Json::Value& r) {
    return r["pri"].asInt() == 0 && r["pridata"]["code"].asInt() == 0 &&
           r["pridata"]["recv_msg"].asString().find("<redacted 8 bytes>") != std::string::npos;
  }));
  // Neither the token nor the app key shows in a log line or a report.
  EXPECT_FALSE(log_.Contains(kToken));
  EXPECT_FALSE(log_.Contains(kAppKey));
  for (const std::string& body : services_.LogBodies()) {
    EXPECT_EQ(body.find(kToken), std::string::npos);
    EXPECT_EQ(body.find(kAppKey), std::string::npos);
  }
}

// An access answer within the transfer's bound may still be megabytes: the
// log lines and the reports name it by its size instead of carrying it.
TEST_F(AccessServices, ALargeAnswerReachesTheLogAndTheReportsByItsSizeOnly) {
  const std::string large(1 << 20, 'x');
  struct Case {
    const char* name;
    int kind;  // the report's "pri"
    std::function<void()> script;
  } const kCases[] = {
      {"configuration answer", 2, [&] { services_.SetConfigBody(large); }},
      {"dispatch answer", 0, [&] { services_.SetDispatchBody(large); }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(LogInAndFail(c.script));
    EXPECT_TRUE(WaitForLogRecord([&](const Json::Value& r) {
      return r["pri"].asInt() == c.kind && r["pridata"]["recv_msg"].asString() ==
                                               "(" + std::to_string(large.size()) +
                                                   " bytes, not shown)";
    }));
    LogOutAndRestoreTheAnswers();
  }
  EXPECT_FALSE(log_.Contains(std::string(1000, 'x')));
  for (const Json::Value& record : LogRecords())
    EXPECT_LT(record["pridata"]["recv_msg"].asString().size(), 4096u);
}

// Answers and stored files nested far deeper than any real one (the shape a
// hostile or broken server sends) are refused as damaged, on the login's own
// queries, on the background dispatch refresh and on the stored report
// summary; the process goes on.
TEST_F(AccessServices, DeeplyNestedAnswersAndStoredFilesAreRefusedAsDamaged) {
  const std::string deep(2000, '[');
  struct Case {
    const char* name;
    std::function<void()> script;
  } const kCases[] = {
      {"configuration answer", [&] { services_.SetConfigBody(deep); }},
      {"dispatch answer", [&] { services_.SetDispatchBody(deep); }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(LogInAndFail(c.script));
    EXPECT_EQ(s1_.ConnectionCount(), 0);
    LogOutAndRestoreTheAnswers();
  }

  // Logged in, a moving kick-out refreshes the dispatch answer on the
  // engine's background thread.
  const size_t before = listener_.logins.size();
  ASSERT_EQ(client_->Login("user-1", kPassword), 0);
  ASSERT_TRUE(listener_.WaitFor([&] { return listener_.logins.size() > before; }));
  ASSERT_EQ(listener_.logins.back().code, 0);
  ZariWrapper* engine = ZariWrapper::GetInstance();
  const int refreshes = engine->GslbRefreshCount();
  const size_t dispatches = services_.RequestCount(Service::kDispatch);
  services_.SetDispatchBody(deep);
  ChatV2Pro::Kickout moved;
  moved.code = 300;
  ASSERT_TRUE(s1_.Push(100, 0, testing_chat::FakeChatServer::EncodeBody(moved), true));
  ASSERT_TRUE(zarn_testing::WaitUntil([&] {
    return services_.RequestCount(Service::kDispatch) > dispatches;
  }));
  engine->gslbLoopStop();
  EXPECT_EQ(engine->GslbRefreshCount(), refreshes + 1);
  services_.SetDispatchBody("");
  client_->Logout("");

  // A stored summary of the same shape, at the next failed upload. The log
  // service refuses before the file is written: a delivered upload still in
  // flight from the logins above would otherwise send the planted summary on
  // and remove it.
  zarn_testing::ChatServices::Behaviour refused;
  refused.status = 500;
  services_.SetBehaviour(Service::kLog, refused);
  const std::string summary = LogHandle::SummaryPath();
  std::filesystem::create_directories(std::filesystem::path(summary).parent_path());
  std::ofstream(summary, std::ios::binary) << deep;
  LogHandle::keepAlivePeriodMs = 20;
  ASSERT_EQ(client_->Login("user-1", kPassword), 0);
  // The text of a summary that is no JSON is replaced by that of a null value.
  EXPECT_TRUE(zarn_testing::WaitUntil([&] {
    std::ifstream in(summary, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text == "null\n";
  }));
}

// A dispatch server whose name cannot be resolved is reported with code 1;
// the query goes on at the next server. No lookup happens: the test seam
// answers libcurl's "could not resolve".
TEST_F(AccessServices, AnUnresolvableDispatchServerIsReportedAsSuch) {
  CurlSettings::SetUnresolvableHostForTesting("dispatch.test");
  services_.SetDispatchServers({{"dispatch.test", "127.0.0.1", services_.port()},
                                {"localhost", "127.0.0.1", services_.port()}});
  ASSERT_EQ(client_->Login("user-1", kPassword), 0);
  ASSERT_TRUE(listener_.WaitFor([&] { return !listener_.logins.empty(); }));
  EXPECT_EQ(listener_.logins.back().code, 0);
  EXPECT_TRUE(WaitForLogRecord([](const Json::Value& r) {
    return r["pri"].asInt() == 0 && r["pridata"]["code"].asInt() == 1 &&
           r["pridata"]["curl_code"].asInt() == 6 &&
           r["pridata"]["msg"].asString() == "Could not resolve host.";
  }));
}

TEST_F(AccessServices, FailedAnswersEndTheLogin) {
  // Gathered messages go out at once rather than after the keep-alive period.
  LogHandle::keepAlivePeriodMs = 20;
  struct Case {
    const char* name;
    std::function<void(zarn_testing::ChatServices&)> script;
    int32_t code;
    std::string info;
  } cases[] = {
      {"configuration stat 7", [](zarn_testing::ChatServices& s) { s.SetConfigStat(7, "x"); }, 100,
       "x"},
      {"only accelerated endpoints",
       [this](zarn_testing::ChatServices& s) {
         s.SetAccessEndpoints({});
         s.SetAcceleratedEndpoints({{"127.0.0.1", s1_.port()}});
       },
       100, "can not get access addrs."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.script(services_);
    const size_t before = listener_.logins.size();
    ASSERT_EQ(client_->Login("user-1", kPassword), 0);
    ASSERT_TRUE(listener_.WaitFor([&] { return listener_.logins.size() > before; }));
    EXPECT_EQ(listener_.logins.back().code, c.code);
    EXPECT_EQ(listener_.logins.back().info, c.info);
    EXPECT_EQ(ZariWrapper::GetInstance()->Session().State(), ZariWrapper::kLost);
    EXPECT_EQ(s1_.ConnectionCount(), 0);
    client_->Logout("");
    services_.SetConfigStat(0, "");
    services_.SetAccessEndpoints({{"127.0.0.1", s1_.port()}});
    services_.SetAcceleratedEndpoints({});
  }
  // The failed configuration answer was pushed as a 611 message and reached
  // the log server in a batch record.
  EXPECT_TRUE(WaitForLogRecord([](const Json::Value& r) {
    if (r["pri"].asInt() != 622)
      return false;
    for (const Json::Value& message : r["pridata"]["messages"]) {
      if (message["code"].asInt() == 611)
        return true;
    }
    return false;
  }));
}

// Logout while the dispatch query waits between attempts returns at once,
// and nothing is asked or reported after it.
TEST_F(AccessServices, LogoutDuringTheWaitBetweenAttemptsEndsTheQuery) {
  jw_chat::AccessQueries::attemptSpacingMs = 10000;
  jw_chat::AccessQueries::waitStepMs = 100;
  zarn_testing::ChatServices::Behaviour hangUp;
  hangUp.close_without_answer = true;
  services_.SetBehaviour(Service::kDispatch, hangUp);
  ASSERT_EQ(client_->Login("user-1", kPassword), 0);
  ASSERT_TRUE(services_.WaitForRequests(Service::kDispatch, 1, std::chrono::seconds(10)));
  // The failed attempt's report marks the start of the wait.
  ASSERT_TRUE(WaitForLogRecord([](const Json::Value& r) {
    return r["pri"].asInt() == 0 && r["pridata"]["code"].asInt() == 15;
  }));
  const size_t reports = services_.LogBodies().size();
  // (libcurl may have asked twice in the attempt: a reused connection that
  // closes unanswered is retried once on a fresh one.)
  const size_t asked = services_.RequestCount(Service::kDispatch);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(client_->Logout(""), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  // Logout has joined the access thread: nothing can ask any more.
  EXPECT_EQ(services_.RequestCount(Service::kDispatch), asked);
  // A record made now is the next one the log server sees.
  LogReport marker;
  Json::Value privateData(Json::objectValue);
  privateData["marker"] = 1;
  NetworkService::GetInstance()->GetLogHandle().MakeLogRecord(marker, privateData, 9);
  ASSERT_TRUE(services_.WaitForLogRecords(reports + 1, std::chrono::seconds(10)));
  const std::vector<Json::Value> records = LogRecords();
  EXPECT_EQ(records[reports]["pridata"]["marker"].asInt(), 1);
}

// Release returns within a bound and leaves no thread behind, whatever the
// engine is waiting for.
TEST_F(AccessServices, ReleaseWhileWaiting) {
  struct Case {
    const char* name;
    Service service;  // the service that hangs
  } cases[] = {
      {"the configuration query hangs", Service::kConfig},
      {"an upload hangs", Service::kLog},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PMChatClientFactory::ReleaseInstance();
    const std::multiset<std::string> threadsBefore = LibraryThreads();
    zarn_testing::ChatServices::Behaviour hang;
    hang.hang = true;
    services_.SetBehaviour(c.service, hang);
    client_ = PMChatClientFactory::GetInstance();
    client_->SetListener(&listener_);
    ASSERT_EQ(client_->Init(kAppId, kAppKey, folder_.path(), 1), 0);
    PMSDKProperty property;
    property.configServer = {"http", "localhost", "127.0.0.1",
                             zarn_testing::ChatServices::kConfigPath, services_.port()};
    property.logServer = {"http", "localhost", "127.0.0.1", zarn_testing::ChatServices::kLogPath,
                          services_.port()};
    ASSERT_EQ(client_->SetSDKProperty(property), 0);
    const size_t before = services_.RequestCount(c.service);
    ASSERT_EQ(client_->Login("user-1", kPassword), 0);
    if (c.service == Service::kLog) {
      LogReport report;
      Json::Value privateData(Json::objectValue);
      NetworkService::GetInstance()->GetLogHandle().MakeLogRecord(report, privateData, 9);
    }
    ASSERT_TRUE(services_.WaitForRequests(c.service, before + 1, std::chrono::seconds(10)));
    const auto start = std::chrono::steady_clock::now();
    PMChatClientFactory::ReleaseInstance();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(ZariWrapper::GetExistingInstance(), nullptr);
    EXPECT_TRUE(zarn_testing::WaitUntil([&] { return LibraryThreads() == threadsBefore; }));
    services_.SetBehaviour(c.service, zarn_testing::ChatServices::Behaviour());
    services_.ReleaseHeld(c.service);
  }
  client_ = PMChatClientFactory::GetInstance();
}

}  // namespace
}  // namespace jw_chat
