// The login over the whole stack: the client and its engine, the network
// service and the kit, against the fake chat server on 127.0.0.1.
#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <cctype>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../api/delivery_marker.h"
#include "../api/quillet_test_support.h"
#include "../api/test_access_queries.h"
#include "NetworkService.h"
#include "ZariWrapper.h"
#include "ZedaZUVConfig.h"
#include "chat_server/chat_server.h"
#include "jw_chat/PMChatClient.h"
#include "longlink/stn.h"
#include "proto/ChatV2Pro.h"
#include "tars/tars_stream.h"
#include "task/CGITask.h"
#include "task/LogReport.h"
#include "task/ReportRecorder.h"
#include "testing/proxy/loopback_proxy.h"
#include "testing/support/wait_until.h"
#include "platform/base/json.h"

namespace jw_chat {
namespace {

using base_chat::AutoBuffer;
using namespace std::chrono_literals;
using testing_support::DeliveredEverythingQueued;
using testing_support::FixedAccessQuery;
using testing_support::LogCapture;
using testing_support::RecordingListener;
using ::zarn_testing::WaitUntil;

// SetUp hands the same text to the server, so a StartLogin without an argument proves the right
// password. The secrecy test searches the log for it.
constexpr char kPassword[] = "correct-horse-battery";
constexpr char kAccessToken[] = "access-token-from-dispatch";

// Parentheses, not braces: sixteen bytes of 0x5a, where braces would make a vector of two bytes.
// It stands in as the earlier cipher before a login that fails.
const std::vector<uint8_t> kOtherKey(16, 0x5a);

// Notes whether a body cipher was installed when the login answer arrived.
class LoginListener : public RecordingListener {
 public:
  // The sample is taken before the base class stores the answer. Tests wait on logins, so with the
  // order reversed a test could wake and read cipherAtLogin before its entry exists.
  void OnLoginResp(const PMLoginResp& r) override {
    cipherAtLogin.push_back(NetworkService::GetInstance()->HasEncry());
    RecordingListener::OnLoginResp(r);
  }
  // One entry for each login answer, at the same index as in logins.
  std::vector<bool> cipherAtLogin;
};

// Sends fixed bytes through the engine; ends are counted.
class SendTask : public CGITask {
 public:
  // Command 60 is what the tests look for with WaitForFrames and FramesOf.
  explicit SendTask(std::string body) : body_(std::move(body)) {
    cmdId = 60;
    sendOnly = true;
  }
  // The bytes go out as they are, so a difference between the frame the server receives and this
  // body arises below the task, in the network service.
  bool Req2Buf(uint32_t, void*, AutoBuffer& out, AutoBuffer&, int32_t&, const int32_t) override {
    out.Append(body_);
    return true;
  }
  int32_t Buf2Resp(uint32_t, void*, const AutoBuffer&, const AutoBuffer&, int32_t&,
                   const int32_t) override {
    return 0;
  }
  int32_t OnTaskEnd(uint32_t, void*, int32_t, int32_t) override { return 0; }

 private:
  std::string body_;
};

// Collects the tags of the outermost fields only. The bytes 06 01 72 16 01 6E hold two one-letter
// strings and give {0, 1}. Repeated tags count once, and an empty body gives an empty set.
std::set<uint32_t> TopLevelTags(const std::string& body) {
  std::set<uint32_t> tags;
  platform::tars::InputStream in(reinterpret_cast<const uint8_t*>(body.data()), body.size());
  while (!in.AtEnd()) {
    uint32_t tag = 0;
    platform::tars::HeadType type;
    // SkipField passes over the whole value, a nested struct included, so inner tags never reach
    // the set. Bytes that cannot be read end the walk, and the tags found before them are still
    // returned.
    if (!in.ReadHead(&tag, &type) || !in.SkipField(type))
      break;
    tags.insert(tag);
  }
  return tags;
}

// Every report of the process. Tests read them here rather than from the
// report log, whose upload loop takes the queued records while a test runs.
ReportRecorder& Reports() {
  // Created and installed on the first call, then kept for the life of the process, because the
  // log handle goes on using the pointer after a test ends. SetUp makes that first call through
  // TakeLoginReports, before any login starts.
  static ReportRecorder* recorder = [] {
    auto* installed = new ReportRecorder();
    NetworkService::GetInstance()->GetLogHandle().SetRecorderForTesting(installed);
    return installed;
  }();
  return *recorder;
}

// The login report records made since the last call.
std::vector<Json::Value> TakeLoginReports() {
  std::vector<Json::Value> found;
  for (const ReportRecorder::Entry& entry : Reports().Entries()) {
    Json::Value body;
    // A msg_recv member in the private data is what marks a login report here. The kind is tested
    // first, so entries of other kinds are not parsed.
    if (entry.kind == ReportRecorder::Kind::kRecord && platform::base::ParseJson(entry.text, &body) &&
        body["pridata"].isMember("msg_recv"))
      found.push_back(body["pridata"]);
  }
  // Clears every entry, not just the login reports, so each call starts from nothing and a result
  // can be read only once.
  Reports().Clear();
  return found;
}

// The client, the engine, the network service and the configuration are process-wide, so what one
// test changes would reach the next. SetUp therefore writes every setting again, including the
// pull limit and the send timeout that single tests alter.
class Login : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to come first: the access query below is built with the port the server listens on.
    ASSERT_TRUE(server.Start());
    server.SetPassword(kPassword);
    base_chat::stn::KitSettings settings;
    settings.connect_timeout_ms = 1000;
    // A short delay between connects keeps the refusal cases quick, as they wait for a second
    // attempt.
    settings.reconnect_delay_ms = 50;
    base_chat::stn::SetKitSettings(settings);
    base_chat::stn::SetNetworkProbe([] { return true; });
    // At 50 the login request leaves tag 11 out.
    g_zedaZUVConfig.msg_pull_max_num = 50;
    g_zedaZUVConfig.msg_send_retry = 1;
    g_zedaZUVConfig.msg_send_timeout = 5000;
    g_zedaZUVConfig.ping_interval = 8000;
    g_zedaZUVConfig.ping_timeout = 20000;
    // A cipher left by an earlier test would make the HasEncry checks pass or fail for the wrong
    // reason.
    NetworkService::GetInstance()->ClearEncry();
    TakeLoginReports();
    client = PMChatClientFactory::GetInstance();
    client->SetListener(&listener);
    engine = ZariWrapper::GetInstance();
    // Gives the engine the fake server's address and a known access token, which the login request
    // must carry. It has to be in place before a login starts.
    engine->SetAccessQuery(std::make_shared<FixedAccessQuery>(
        0, "", std::vector<AccessAddr>{{"127.0.0.1", server.port()}}, kAccessToken));
    ASSERT_EQ(engine->Init("app", "key", "", kDAZuzaRoleStudent), 0);
    JWLiveInfo info;
    info.nickname = "nick";
    info.liveId = "live";
    engine->SetLiveInfo(info);
  }
  void TearDown() override {
    // The client goes first, while the listener it points to and the server are both still alive.
    PMChatClientFactory::ReleaseInstance();
    NetworkService::GetInstance()->ClearEncry();
    server.Stop();
  }

  // Only starts the login. The outcome arrives later through the listener, or for an expired token
  // only in the report.
  void StartLogin(const std::string& password = kPassword) {
    engine->GetToken("user", password, false, false, 0);
  }
  // The count is the total since the fixture was built, so a test with several logins passes the
  // earlier size plus one. False after five seconds without it.
  bool WaitForLogins(size_t count) {
    return listener.WaitFor([&] { return listener.logins.size() >= count; }, 5s);
  }
  // Call it only after WaitForLogins has succeeded, since back() on an empty vector is undefined.
  PMChatClientListener::PMLoginResp LastLogin() {
    return listener.logins.back();
  }

  // Declared first and so destroyed last: the capture outlives the server and the listener.
  LogCapture log;
  testing_chat::FakeChatServer server;
  LoginListener listener;
  PMChatClient* client = nullptr;
  ZariWrapper* engine = nullptr;
};

TEST_F(Login, RequestProvesThePasswordInPlainAndLogsNoSecret) {
  server.SetLoginAnswer(0, "welcome", 1);
  StartLogin();
  ASSERT_TRUE(WaitForLogins(1));
  ASSERT_EQ(LastLogin().code, 0);

  std::vector<testing_chat::FakeChatServer::Frame> logins = server.FramesOf(10);
  ASSERT_EQ(logins.size(), 1u);
  // The sets must be equal, so an additional field fails the test just as a missing one does.
  EXPECT_EQ(TopLevelTags(logins[0].body), (std::set<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 9}));
  ChatV2Pro::Login request;
  std::string error;
  ASSERT_EQ(platform::tars::Decode(reinterpret_cast<const uint8_t*>(logins[0].body.data()),
                                   logins[0].body.size(), &request, &error),
            0)
      << error;
  EXPECT_EQ(request.sdkVersion, 131337);
  EXPECT_EQ(request.platform, 3);
  EXPECT_EQ(request.appId, "app");
  EXPECT_EQ(request.liveId, "live");
  EXPECT_EQ(request.jwId, "user");
  EXPECT_EQ(request.accessToken, kAccessToken);
  // The token is 32 lowercase hex digits. The shape alone would accept any such text, so the
  // server is also asked below whether it matches the password.
  ASSERT_EQ(request.token.size(), 32u);
  for (char c : request.token)
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f')) << c;
  EXPECT_TRUE(server.LastTokenValid());

  // The token sent, the access token and the password may appear in no line. A line naming the
  // masked key may give its size only.
  for (const std::string& line : log.Lines()) {
    EXPECT_EQ(line.find(request.token), std::string::npos) << line;
    EXPECT_EQ(line.find(kAccessToken), std::string::npos) << line;
    EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
    if (line.find("maskedKey") != std::string::npos) {
      EXPECT_NE(line.find("maskedKey=<redacted 16 bytes>"), std::string::npos) << line;
    }
  }
  // The report follows the listener's item.
  std::vector<Json::Value> reports;
  // TakeLoginReports empties the recorder, so the predicate stores its result outside. Calling it
  // again after the wait would find nothing.
  ASSERT_TRUE(WaitUntil([&] {
    reports = TakeLoginReports();
    return !reports.empty();
  }));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0]["code"].asInt(), 0);
  EXPECT_NE(reports[0]["msg_recv"].asString().find("<redacted 16 bytes>"), std::string::npos);
}

TEST_F(Login, APullLimitOtherThanFiftyAddsTagEleven) {
  // Set after SetUp wrote 50 and before the login builds its request. Compared with the tags of a
  // default login, only 11 is added.
  g_zedaZUVConfig.msg_pull_max_num = 100;
  server.SetLoginAnswer(0, "", 0);
  StartLogin();
  ASSERT_TRUE(WaitForLogins(1));
  std::vector<testing_chat::FakeChatServer::Frame> logins = server.FramesOf(10);
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(TopLevelTags(logins[0].body), (std::set<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 9, 11}));
}

TEST_F(Login, SuccessInstallsTheUnmaskedKeyBeforeTheListenerHearsOfIt) {
  server.SetLoginAnswer(0, "welcome", 1);
  StartLogin();
  ASSERT_TRUE(WaitForLogins(1));
  EXPECT_EQ(LastLogin().code, 0);
  EXPECT_EQ(LastLogin().info, "welcome");
  // Comparing the whole vector checks two things: the listener was called once, and the cipher was
  // already installed during that call.
  EXPECT_EQ(listener.cipherAtLogin, std::vector<bool>{true});
  EXPECT_EQ(engine->Session().State(), ZariWrapper::kLoggedIn);

  // The next request is enciphered under the server's key.
  const std::string request = "a request body";
  engine->StartTask(std::make_shared<SendTask>(request));
  ASSERT_TRUE(server.WaitForFrames(60, 1, 5000));
  testing_chat::FakeChatServer::Frame frame = server.FramesOf(60)[0];
  // The two checks belong together. The first shows the body was changed on the wire, the second
  // that the server's key turns it back, so both sides hold the same key.
  EXPECT_NE(frame.body, request);
  EXPECT_EQ(frame.plainBody, request);

  // And the next push is deciphered: the dispatcher sees the plain length.
  ASSERT_TRUE(server.Push(52, 0, "hello", true));
  // "hello" has 5 bytes. The comma in the searched text keeps a length such as 50 from matching.
  EXPECT_TRUE(WaitUntil([&] { return log.Contains("taskId: 0 _body.Length() = 5,"); }));
}

// A body key longer than 16 bytes keys AES-128 with its first 16 (the server ciphers so).
TEST_F(Login, ALongerBodyKeyUsesItsFirstSixteenBytes) {
  // Of these 24 bytes the last eight must play no part: if the client used them, plainBody would
  // differ from the request.
  server.SetBodyKeyLength(24);
  server.SetLoginAnswer(0, "welcome", 1);
  StartLogin();
  ASSERT_TRUE(WaitForLogins(1));
  EXPECT_EQ(LastLogin().code, 0);
  const std::string request = "a request body";
  engine->StartTask(std::make_shared<SendTask>(request));
  ASSERT_TRUE(server.WaitForFrames(60, 1, 5000));
  testing_chat::FakeChatServer::Frame frame = server.FramesOf(60)[0];
  EXPECT_NE(frame.body, request);
  EXPECT_EQ(frame.plainBody, request);
}

// A shorter one cannot key it: the login fails with the bad-key text.
TEST_F(Login, AShorterBodyKeyIsRefused) {
  // One byte below the sixteen needed, the nearest length that must fail.
  server.SetBodyKeyLength(15);
  server.SetLoginAnswer(0, "welcome", 1);
  StartLogin();
  ASSERT_TRUE(WaitForLogins(1));
  // The server answered 0, yet the host gets 100: the client turns an answer it cannot use into
  // its own failure.
  EXPECT_EQ(LastLogin().code, 100);
  EXPECT_EQ(LastLogin().info, "bad body key");
  EXPECT_EQ(engine->Session().State(), ZariWrapper::kLost);
}

TEST_F(Login, FailedLoginsLeaveTheCipherAndOpenTheWayForANewLogin) {
  struct Case {
    const char* name;
    // Replaces the server's scripted answer, so each case sets its own and inherits none.
    std::function<void(testing_chat::FakeChatServer&)> script;
    std::string password;
    // The server's own code and text pass through, as 201 with "wrong password". An answer the
    // client cannot decode, or a key it cannot unmask, gives 100 with the client's text.
    int32_t code;
    std::string info;
    bool kitReset;
  } const kCases[] = {
      {"refused", [](auto& s) { s.SetLoginAnswer(201, "wrong password", 1); }, kPassword, 201,
       "wrong password", true},
      {"undecodable", [](auto& s) { s.SetRawLoginAnswer("\x0f\xff\xff"); }, kPassword, 100,
       "decode error", true},
      {"empty answer", [](auto& s) { s.SetRawLoginAnswer(""); }, kPassword, 100, "decode error",
       true},
      {"no password to unmask the key", [](auto& s) { s.SetLoginAnswer(0, "", 1); }, "", 100,
       "bad body key", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    c.script(server);
    // Installed anew for each case and asserted, since HasEncry after the failure means something
    // only if a cipher was there before.
    ASSERT_TRUE(NetworkService::GetInstance()->SetEncry(1, kOtherKey));
    // Without this, the kit line of the previous case would satisfy the wait below.
    log.Clear();
    const size_t before = listener.logins.size();
    StartLogin(c.password);
    ASSERT_TRUE(WaitForLogins(before + 1));
    EXPECT_EQ(LastLogin().code, c.code);
    EXPECT_EQ(LastLogin().info, c.info);
    EXPECT_EQ(LastLogin().user.jwId, "user");
    EXPECT_EQ(engine->Session().State(), ZariWrapper::kLost);
    // The cipher in place stays: neither dropped nor replaced by the answer's.
    EXPECT_TRUE(NetworkService::GetInstance()->HasEncry());
    // The kit is destroyed apart from the listener's answer, so the line may come later and has to
    // be waited for.
    EXPECT_EQ(c.kitReset, WaitUntil([&] { return log.Contains("long link kit destroyed"); }));
    // The login task has ended for good once it leaves the running table; a
    // second answer of it would then be queued ahead of the marker.
    ASSERT_TRUE(WaitUntil([] { return NetworkService::GetInstance()->RunningTaskCount() == 0; }));
    ASSERT_TRUE(DeliveredEverythingQueued(engine->GetCallBack()));
    EXPECT_EQ(listener.logins.size(), before + 1);
  }
}

TEST_F(Login, AnExpiredTokenSwitchesTheAccessAndPostsNothing) {
  server.SetLoginAnswer(ChatV2Pro::CodeErrTokenExpire, "expired", 1);
  StartLogin();
  // The listener hears nothing in this test, so progress is followed at the server and then in the
  // reports.
  ASSERT_TRUE(server.WaitForFrames(10, 1, 5000));
  std::vector<Json::Value> reports;
  ASSERT_TRUE(WaitUntil([&] {
    reports = TakeLoginReports();
    return !reports.empty();
  }));
  EXPECT_EQ(reports[0]["code"].asInt(), 1);
  EXPECT_EQ(reports[0]["msg"].asString(), "CodeErrTokenExpire");
  // The access thread's address, then the switch; the kit drops the link for
  // the unchanged address, and the drop's own switch follows.
  EXPECT_GE(log.Count("setLongLinkAddress, host: 127.0.0.1"), 2);
  // The report is made after the answer was handled: an answer posted for the
  // host would be queued ahead of the marker.
  ASSERT_TRUE(DeliveredEverythingQueued(engine->GetCallBack()));
  EXPECT_TRUE(listener.logins.empty());
  // SetUp removed the cipher, so this shows that the refused answer installed none.
  EXPECT_FALSE(NetworkService::GetInstance()->HasEncry());
}

TEST_F(Login, ALoginWithoutAnAnswerEndsOnceWithTheFailureText) {
  // Replaces the 5000 ms of SetUp, so the unanswered request times out soon.
  g_zedaZUVConfig.msg_send_timeout = 200;
  server.SetNoAnswer(10);
  StartLogin();
  ASSERT_TRUE(server.WaitForFrames(10, 1, 5000));
  // Read while the request is out and unanswered. Once the timeout has been handled the state is
  // kLost, so this cannot move below the wait.
  EXPECT_EQ(engine->Session().State(), ZariWrapper::kLoginRunning);
  ASSERT_TRUE(WaitForLogins(1));
  EXPECT_EQ(LastLogin().code, 100);
  EXPECT_EQ(LastLogin().info, "errorType: 9 errorCode: -10505");
  EXPECT_EQ(engine->Session().State(), ZariWrapper::kLost);
  ASSERT_TRUE(WaitUntil([] { return NetworkService::GetInstance()->RunningTaskCount() == 0; }));
  ASSERT_TRUE(DeliveredEverythingQueued(engine->GetCallBack()));
  EXPECT_EQ(listener.logins.size(), 1u);
  // Unlike a refused or undecodable answer, a timeout leaves the kit in place.
  EXPECT_FALSE(log.Contains("long link kit destroyed"));
}

// The long link goes through the proxy the application names: an HTTP
// CONNECT tunnel or SOCKS5 to the access address, with credentials only when
// both parts are set; a refused tunnel is a failed connect.
TEST_F(Login, TheLinkGoesThroughTheProxyTheApplicationNames) {
  using zarn_testing::LoopbackProxy;
  server.SetLoginAnswer(0, "welcome", 1);
  struct Case {
    const char* name;
    LoopbackProxy::Kind kind;
    // In these cases 1 goes with the HTTP CONNECT proxy and 2 with SOCKS5.
    int32_t type;
    std::string user;
    // The password "p:w" holds a colon, the character that joins user and password in HTTP Basic
    // credentials. It must still arrive as user "u" and password "p:w".
    std::string password;
    bool refuse;
  } cases[] = {
      {"connect with credentials", LoopbackProxy::Kind::kHttpConnect, 1, "u", "p:w", false},
      {"connect without credentials", LoopbackProxy::Kind::kHttpConnect, 1, "u", "", false},
      {"socks5 with credentials", LoopbackProxy::Kind::kSocks5, 2, "u", "pw", false},
      {"socks5 without credentials", LoopbackProxy::Kind::kSocks5, 2, "", "", false},
      {"connect refuses", LoopbackProxy::Kind::kHttpConnect, 1, "", "", true},
      {"socks5 refuses", LoopbackProxy::Kind::kSocks5, 2, "", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new proxy for each case, so its list of tunnels starts empty.
    LoopbackProxy proxy(c.kind);
    ASSERT_TRUE(proxy.Start());
    // A user without a password counts as no credentials: for "u" and an empty password the tunnel
    // must show none.
    const bool withCredentials = !c.user.empty() && !c.password.empty();
    if (withCredentials)
      proxy.RequireCredentials(c.user, c.password);
    proxy.SetRefuse(c.refuse);
    JWProxyInfo info;
    info.type = c.type;
    info.host = "127.0.0.1";
    info.port = proxy.port();
    info.user = c.user;
    info.password = c.password;
    // Must precede StartLogin, whose connect is to go through this proxy.
    engine->SetProxyInfo(info);
    // The listener and the server live through all the cases, so both counts are taken before the
    // login and compared as differences.
    const size_t logins = listener.logins.size();
    const int connections = server.ConnectionCount();
    StartLogin();
    if (c.refuse) {
      // Two refused tunnels: the link kept trying, and never reached the server.
      ASSERT_TRUE(zarn_testing::WaitUntil([&] { return proxy.Tunnels().size() >= 2; }));
      // An unchanged count shows that the link did not fall back to a direct connection after the
      // refusal.
      EXPECT_EQ(server.ConnectionCount(), connections);
      EXPECT_FALSE(proxy.Tunnels()[0].opened);
    } else {
      ASSERT_TRUE(WaitForLogins(logins + 1));
      EXPECT_EQ(LastLogin().code, 0);
      const std::vector<LoopbackProxy::Tunnel> tunnels = proxy.Tunnels();
      ASSERT_EQ(tunnels.size(), 1u);
      // The proxy is asked for the access address, not its own. Exactly one tunnel means the login
      // succeeded without a reconnect.
      EXPECT_EQ(tunnels[0].target, "127.0.0.1:" + std::to_string(server.port()));
      EXPECT_TRUE(tunnels[0].opened);
      EXPECT_EQ(tunnels[0].has_credentials, withCredentials);
      if (withCredentials) {
        EXPECT_EQ(tunnels[0].username, c.user);
        EXPECT_EQ(tunnels[0].password, c.password);
      }
    }
    // Ends the link, or the attempts still running after a refusal, before this case's proxy is
    // destroyed and the next login starts.
    engine->Logout("");
    // A search for an empty text would match any line, so only cases with a password are checked.
    if (!c.password.empty()) {
      EXPECT_FALSE(log.Contains(c.password));
    }
  }
  // Puts the default back, so the last case's proxy does not stay set in the engine.
  engine->SetProxyInfo(JWProxyInfo());
}

}  // namespace
}  // namespace jw_chat
