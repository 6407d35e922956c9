// The whole login road: the host API, the engine, the network service and the
// long-link kit against the fake chat server on 127.0.0.1, back to the
// listener on the delivery thread.
#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "NetworkService.h"
#include "ZariWrapper.h"
#include "chat_server/chat_server.h"
#include "component/stn_callback.h"
#include "delivery_marker.h"
#include "jw_chat/PMChatClient.h"
#include "longlink/longlink_kit.h"
#include "proto/ChatV2ProLogin.h"
#include "quillet_seams.h"
#include "quillet_test_support.h"
#include "tars/tars_struct.h"
#include "test_access_queries.h"
#include "testing/support/process_probe.h"
#include "testing/support/wait_until.h"

namespace jw_chat {
namespace {

using namespace std::chrono_literals;
using testing_support::BlockingAccessQuery;
using testing_support::DeliveredEverythingQueued;
using testing_support::FixedAccessQuery;
using testing_support::LogCapture;
using testing_support::RecordingListener;
using ::zarn_testing::WaitUntil;

// The fake server and the client share this password and token; the first test also searches the
// log files for all three values.
const char kAppKey[] = "AppK3y-abcdef";
const char kPassword[] = "Secr3tPassw0rd";
const char kAccessToken[] = "AccessT0ken-xyz";

// Answers with the server's address once released, so a test can act while
// the login is still running.
class GatedAccessQuery : public AccessQuery {
 public:
  explicit GatedAccessQuery(uint16_t port) : port_(port) {}
  int32_t Query(const std::atomic<bool>& stop,
                std::vector<AccessAddr>& normalList,
                std::string& accessToken,
                std::string&) override {
    // Polls so that either the test or a stop can end the wait. The stop is tested first
    // afterwards, so a query that is both released and stopped reports kStopped and hands out no
    // address.
    while (!released && !stop)
      std::this_thread::sleep_for(1ms);
    if (stop)
      return kStopped;
    normalList = {AccessAddr{"127.0.0.1", port_}};
    accessToken = kAccessToken;
    return 0;
  }
  // Open by default, so only a test that wants a login to stay in progress has to close it. Atomic
  // because the test changes it while Query runs on another thread.
  std::atomic<bool> released{true};

 private:
  uint16_t port_;
};

// A decoding error is recorded as a test failure but does not end the test; the caller then goes
// on with whatever was decoded.
ChatV2Pro::Login DecodeLogin(const std::string& body) {
  ChatV2Pro::Login login;
  std::string error;
  EXPECT_EQ(platform::tars::Decode(reinterpret_cast<const uint8_t*>(body.data()), body.size(),
                                   &login, &error),
            0)
      << error;
  return login;
}

class JointLogin : public ::testing::Test {
 protected:
  // The server starts first because the access query needs its port. Listener, query, live
  // information and server records are all in place before a test calls Login.
  void SetUp() override {
    ASSERT_TRUE(server_.Start());
    server_.SetPassword(kPassword);
    server_.SetLoginAnswer(0, "ok", 1);
    base_chat::stn::KitSettings settings;
    // Short delays keep the reconnect test quick.
    settings.connect_timeout_ms = 1000;
    settings.reconnect_delay_ms = 50;
    base_chat::DefaultKit().SetSettings(settings);
    // Replaces the real network check, so the result does not depend on the machine being online.
    base_chat::DefaultKit().SetNetworkProbe([] { return true; });
    // The process id keeps test processes that run at the same time out of each other's folder.
    folder_ =
        std::filesystem::temp_directory_path() / ("quillet_joint_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);

    client_ = PMChatClientFactory::GetInstance();
    client_->SetListener(&listener_);
    query_ = std::make_shared<GatedAccessQuery>(server_.port());
    ZariWrapper::GetInstance()->SetAccessQuery(query_);
    ASSERT_EQ(client_->Init("app", kAppKey, folder_.string(), 1), 0);
    base_chat::log::SetLevel(base_chat::log::kDebug);
    PMLiveInfo info;
    // The blanks are deliberate: the login answer must carry the trimmed "nick".
    info.nickname = " nick ";
    info.liveId = "live";
    info.businessId = "biz";
    ASSERT_EQ(client_->SetLiveInfo(info), 0);
    PMSDKProperty property;
    // Protocol and backupIp must be filled in, since an empty one can get the whole property
    // refused. Both servers point at the loopback address to keep reports off the network.
    for (PMServerInfo* server : {&property.logServer, &property.configServer}) {
      server->protocol = "http";
      server->hostname = "127.0.0.1";
      server->backupIp = "127.0.0.1";
    }
    ASSERT_EQ(client_->SetSDKProperty(property), 0);
  }

  // The client goes first, while the server, the folder and the listener it uses still exist. Some
  // tests have already released it, so this call may be the second one.
  void TearDown() override {
    PMChatClientFactory::ReleaseInstance();
    server_.Stop();
    std::filesystem::remove_all(folder_);
  }

  size_t LoginAnswers() { return listener_.Count("OnLoginResp"); }

  // Logs in and waits for the answer.
  void LogIn() {
    // Counted before the call, so an answer from an earlier login is not taken for this one. A
    // failed assertion here leaves only this helper, not the test that called it.
    const size_t before = LoginAnswers();
    ASSERT_EQ(client_->Login("user", kPassword), 0);
    ASSERT_TRUE(listener_.WaitForCount("OnLoginResp", before + 1));
  }

  testing_chat::FakeChatServer server_;
  std::filesystem::path folder_;
  PMChatClient* client_ = nullptr;
  std::shared_ptr<GatedAccessQuery> query_;
  RecordingListener listener_;
  LogCapture log_;
};

TEST_F(JointLogin, LogsInOverTheLongLink) {
  // With the query held, the first login is certain to be still running when the second is tried,
  // which gives 18. After the answer has arrived the same call gives 17, already logged in.
  query_->released = false;
  ASSERT_EQ(client_->Login("user", kPassword), 0);
  EXPECT_EQ(client_->Login("user", kPassword), 18);
  query_->released = true;
  ASSERT_TRUE(listener_.WaitForCount("OnLoginResp", 1));
  const std::vector<std::string> events = listener_.Events();
  // Two link status changes, 3 and then 4, come before the login answer.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2], "OnLoginResp");
  EXPECT_EQ(listener_.netStatuses, (std::vector<int32_t>{3, 4}));
  // The listener is filled on the delivery thread, so the answer is copied out through
  // ReadRecorded.
  const PMChatClientListener::PMLoginResp resp =
      listener_.ReadRecorded([&] { return listener_.logins.at(0); });
  EXPECT_EQ(resp.code, 0);
  EXPECT_EQ(resp.user.nickname, "nick");
  EXPECT_EQ(resp.user.jwId, "user");
  EXPECT_EQ(client_->Login("user", kPassword), 17);

  // Command 10 is the login. One frame shows that the refused second call sent nothing.
  const auto logins = server_.FramesOf(10);
  ASSERT_EQ(logins.size(), 1u);
  const ChatV2Pro::Login login = DecodeLogin(logins[0].body);
  EXPECT_FALSE(login.kickout);
  EXPECT_EQ(login.role, ChatV2Pro::RoleFirst);
  EXPECT_FALSE(login.reConnect);
  EXPECT_EQ(login.accessToken, kAccessToken);
  EXPECT_TRUE(server_.LastTokenValid());

  // A pushed command without a handler gives only the dispatcher's line.
  ASSERT_TRUE(server_.Push(999, 77, "abcde", true));
  // The task id 77 and the length 5 of "abcde" come from the push above, so the line belongs to
  // this command.
  EXPECT_TRUE(
      WaitUntil([&] { return log_.Contains("cmdId: CmdUnkown, taskId: 77 _body.Length() = 5"); }));

  // The file log is the host's folder, and holds no secret.
  const std::filesystem::path logFolder = folder_ / "ZedaZuvLog";
  std::string text;
  bool named = false;
  for (const auto& entry : std::filesystem::directory_iterator(logFolder)) {
    // One file with the expected prefix is enough; rfind with position 0 tests only the start of
    // the name.
    named |= entry.path().filename().string().rfind("DAZUZA", 0) == 0;
    std::ifstream in(entry.path());
    std::stringstream content;
    content << in.rdbuf();
    // The files are joined so that one search covers the whole folder.
    text += content.str();
  }
  EXPECT_TRUE(named);
  // Shows that the login really was written to the file; without it the searches for the secrets
  // would also pass on an empty log.
  EXPECT_NE(text.find("Login end, nick[nick], jwid[user]"), std::string::npos);
  for (const char* secret : {kPassword, kAccessToken, kAppKey})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

// The host calls Login once; the second answer comes from the client's own login after the link
// has dropped. The status list shows the cycle: 3, 4 for the first link, 5 for the loss, then 3, 4
// again.
TEST_F(JointLogin, ADroppedLinkLogsInAgain) {
  LogIn();
  server_.CloseNow();
  ASSERT_TRUE(listener_.WaitForCount("OnLoginResp", 2));
  EXPECT_EQ(listener_.netStatuses, (std::vector<int32_t>{3, 4, 5, 3, 4}));
  EXPECT_EQ(listener_.ReadRecorded([&] { return listener_.logins.at(1).code; }), 0);
  const auto logins = server_.FramesOf(10);
  ASSERT_EQ(logins.size(), 2u);
  const ChatV2Pro::Login relogin = DecodeLogin(logins[1].body);
  // These two fields tell the server that the frame is a repeat; in the first login of the test
  // above both were false.
  EXPECT_TRUE(relogin.reConnect);
  EXPECT_TRUE(relogin.kickout);
  // The repeated login puts the client back in the logged-in state, so a login by the host is
  // refused as before.
  EXPECT_EQ(client_->Login("user", kPassword), 17);
}

TEST_F(JointLogin, LogoutSendsTheLogoutCommandAndNothingAfterIt) {
  LogIn();
  // Installed after the login, so the entries start with the logout.
  testing_support::ScopedReportRecorder reports;
  ASSERT_EQ(client_->Logout(""), 0);
  bool reported = false;
  for (const ReportRecorder::Entry& record : reports.Entries()) {
    if (record.kind != ReportRecorder::Kind::kRecord)
      continue;
    // The three parts must stand in the same record; spread over several records they would not
    // count.
    reported |= record.text.find("\"pri\":621") != std::string::npos &&
                record.text.find("\"code\":605") != std::string::npos &&
                record.text.find("\"msg\":\"Logout.\"") != std::string::npos;
    EXPECT_EQ(record.text.find(kPassword), std::string::npos);
  }
  EXPECT_TRUE(reported);
  // Command 101 is the logout. Waiting for it makes sure the frame has arrived before the link
  // status is forged below.
  ASSERT_TRUE(server_.WaitForFrames(101, 1, 5000));

  // A "connected" now starts no login.
  log_.Clear();
  base_chat::stn::StnCallBack::GetInstance()->ReportConnectStatus(1, 2);

  // The next login's frame proves the silence: after the logout come only
  // the new link's liveness check and that login, the only one since the
  // first.
  LogIn();
  EXPECT_EQ(listener_.ReadRecorded([&] { return listener_.logins.back().code; }), 0);
  const auto frames = server_.Frames();
  // The size of the list stands for "not found", which the assertion after the loop rules out
  // before the index is used.
  size_t logout = frames.size();
  for (size_t i = 0; i < frames.size(); ++i) {
    if (frames[i].cmd == 101u)
      logout = i;
  }
  ASSERT_LT(logout, frames.size());
  EXPECT_TRUE(frames[logout].plainBody.empty());
  EXPECT_TRUE(frames[logout].body.empty());
  std::vector<uint32_t> after;
  // Collects commands up to and including the next login. Had the forged "connected" started a
  // login, either this list or the count of login frames below would show an extra 10.
  for (size_t i = logout + 1; i < frames.size(); ++i) {
    after.push_back(frames[i].cmd);
    if (frames[i].cmd == 10u)
      break;
  }
  EXPECT_EQ(after, (std::vector<uint32_t>{20u, 10u}));
  EXPECT_EQ(server_.FramesOf(10).size(), 2u);
  // The log was cleared after the first login, so the one line left belongs to the second.
  EXPECT_EQ(log_.Count("Login end"), 1);
}

TEST_F(JointLogin, ARefusalReachesTheListenerAndTheNextLoginIsAccepted) {
  server_.SetLoginAnswer(201, "refused", 1);
  // Earlier tests or the setup may have logged this line too, so the check at the end compares
  // with this count and not with 0.
  const int resets = log_.Count("long link kit destroyed");
  LogIn();
  EXPECT_EQ(listener_.ReadRecorded([&] { return listener_.logins.back().code; }), 201);
  EXPECT_EQ(listener_.ReadRecorded([&] { return listener_.logins.back().info; }), "refused");
  server_.SetLoginAnswer(0, "ok", 1);
  // The refusal resets the kit on the network service's "stop_event" thread;
  // a Login at once must not be undone by that reset running after it.
  LogIn();
  EXPECT_EQ(listener_.ReadRecorded([&] { return listener_.logins.back().code; }), 0);
  EXPECT_GT(log_.Count("long link kit destroyed"), resets);
}

TEST_F(JointLogin, ATokenExpiryIsNotDeliveredAndTheLinkIsAddressedAgain) {
  // LogIn cannot be used here, since it would wait for an answer that must not come.
  server_.SetLoginAnswer(205, "expired", 1);
  ASSERT_EQ(client_->Login("user", kPassword), 0);
  ASSERT_TRUE(WaitUntil([&] {
    // The first address belongs to the login itself and the second to the renewed attempt after
    // the expiry, hence at least 2.
    return log_.Count("setLongLinkAddress, host: 127.0.0.1, port: " +
                      std::to_string(server_.port())) >= 2;
  }));
  // The second address follows the handling of the expiry: an answer posted
  // for the host would be queued ahead of the marker.
  ASSERT_TRUE(DeliveredEverythingQueued(ZariWrapper::GetInstance()->GetCallBack()));
  EXPECT_EQ(LoginAnswers(), 0u);
}

TEST_F(JointLogin, AFailedAccessQueryAnswersTheLoginWith100) {
  // Replaces the query from the setup before Login. Its text "x" must reach the listener as the
  // info of the answer, beside the code 100.
  ZariWrapper::GetInstance()->SetAccessQuery(
      std::make_shared<FixedAccessQuery>(AccessQuery::kFailed, "x"));
  testing_support::ScopedReportRecorder reports;
  LogIn();
  EXPECT_EQ(listener_.ReadRecorded([&] { return listener_.logins.back().code; }), 100);
  EXPECT_EQ(listener_.ReadRecorded([&] { return listener_.logins.back().info; }), "x");
  EXPECT_EQ(ZariWrapper::GetInstance()->Session().State(), ZariWrapper::kLost);
  // Waited for rather than read at once, because the report may be written after the listener has
  // had its answer.
  EXPECT_TRUE(reports.WaitForMatching({"\"code\":611"}, 1));
}

TEST_F(JointLogin, ABlockedAccessQueryDoesNotHoldLogoutOrUnInit) {
  auto query = std::make_shared<BlockingAccessQuery>();
  ZariWrapper::GetInstance()->SetAccessQuery(query);
  ASSERT_EQ(client_->Login("user", kPassword), 0);
  ASSERT_TRUE(WaitUntil([&] { return query->running == 1; }));
  // Runs on its own thread so that the wait has a limit. The query returns only when stopped, so
  // Logout has to stop it and not wait for an address.
  auto logout = std::async(std::launch::async, [&] { return client_->Logout(""); });
  ASSERT_EQ(logout.wait_for(10s), std::future_status::ready);
  // Accepted with 0 and not refused with 18, so the logout has ended the running state although
  // its query was blocked.
  ASSERT_EQ(client_->Login("user", kPassword), 0);
  ASSERT_TRUE(WaitUntil([&] { return query->running == 1; }));
  auto uninit = std::async(std::launch::async, [&] { return client_->UnInit(); });
  ASSERT_EQ(uninit.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(uninit.get(), 0);
  // One query for each of the two logins: the first was stopped by Logout, the second by UnInit.
  EXPECT_EQ(query->stopped, 2);
}

TEST_F(JointLogin, ReleaseWhileLoggedInLeavesNoThreadOfTheClient) {
  LogIn();
  auto released = std::async(std::launch::async, [] { PMChatClientFactory::ReleaseInstance(); });
  ASSERT_EQ(released.wait_for(10s), std::future_status::ready);
  for (const std::string& name : zarn_testing::ThreadNames()) {
    // Linux keeps at most 15 characters of a thread name, which is why this one is cut short.
    EXPECT_NE(name, "::JWTaskCallBac");
    EXPECT_NE(name, "::ZariWrapper");
  }
}

TEST_F(JointLogin, AListenerCallingInWhileTheClientIsReleasedIsRefused) {
  // The first callback holds the delivery thread until the release has uninitialised the engine
  // (the release joins that thread only afterwards), then logs in again from there.
  std::atomic<bool> armed{true};
  std::atomic<bool> entered{false};
  std::promise<int32_t> relogin;
  // The callback refers to locals of the test. That holds because the client is released, and its
  // delivery thread joined, before the test returns.
  listener_.onEvent = [&] {
    // exchange lets just the first event through; later ones return at once and cannot set the
    // promise a second time, which would throw.
    if (!armed.exchange(false))
      return;
    entered = true;
    const bool uninitialised = WaitUntil([&] { return log_.Contains("Uninit end"); });
    // -1 means the wait for the engine ran out, so it cannot be mistaken for the 11 expected from
    // Login.
    relogin.set_value(uninitialised ? client_->Login("user", kPassword) : -1);
  };
  ASSERT_EQ(client_->Login("user", kPassword), 0);
  // The release must start while the delivery thread is inside the callback, or the two would not
  // overlap.
  ASSERT_TRUE(WaitUntil([&] { return entered.load(); }));
  auto released = std::async(std::launch::async, [] { PMChatClientFactory::ReleaseInstance(); });
  ASSERT_EQ(released.wait_for(20s), std::future_status::ready);
  auto answer = relogin.get_future();
  // No waiting time is needed: the release joined the delivery thread, so the callback has
  // finished and its answer is set.
  ASSERT_EQ(answer.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(answer.get(), 11);  // not inited
  // The refused login must not have started the engine's thread again.
  for (const std::string& name : zarn_testing::ThreadNames())
    EXPECT_NE(name, "::ZariWrapper");
}

}  // namespace
}  // namespace jw_chat
