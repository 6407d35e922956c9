// Gimbrel as extension "chat" in its own extension child, through the real
// child host: answers and events reach the pages, the whole failure text of
// "LeaveChatRooms" arrives, and a SIGKILL in the middle of a storm of calls
// leaves no call unanswered or answered twice. Logins go through the
// loopback configuration and dispatch services to the fake chat server.
#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "plugins/gimbrel/tests/chat_services.h"
#include "proto/ChatV2Pro.h"
#include "src/extension/database/sqlite3_connection.h"
#include "testing/extension_child/extension_child_fixture.h"

namespace vorla_extension {
namespace {

using testing_support::ExtensionChildFixture;
using testing_support::PageMessage;
using testing_support::ParseJson;

using gimbrel_testing::ChatServices;
using Server = testing_chat::FakeChatServer;

const char kLiveInfo[] =
    R"({"nickname": "Ann", "liveId": "live1", "businessId": "b", "classId": "c", "location": "x"})";

ExtensionChildFixture::Options ChatOptions() {
  ExtensionChildFixture::Options options;
  options.plugins = {{"chat", GIMBREL_PATH, {QUILLET_PATH}}};
  // Loopback services only, whatever proxy the machine names.
  options.child_environment = {"no_proxy=127.0.0.1,localhost", "NO_PROXY=127.0.0.1,localhost"};
  // Gimbrel registers no heartbeat: only its process is watched.
  options.process_config = R"({"extension_process_id": "chat",
      "extension_config": [{"extension_id": "chat"}]})";
  options.watch_period_ms = 100;
  return options;
}

class GimbrelChild : public ::testing::Test {
 protected:
  GimbrelChild() : f_(ChatOptions()) {}

  // Both pages load the extension and receive its events.
  void LoadInBothBrowsers() {
    f_.Load(1, "chat", f_.harness.browser1);
    f_.Load(2, "chat", f_.harness.browser2);
    ASSERT_EQ(0, f_.harness.browser1->AnswersFor(1, 1).at(0).code);
    ASSERT_EQ(0, f_.harness.browser2->AnswersFor(2, 1).at(0).code);
    f_.harness.RunOnUi([&]() {
      f_.manager->AddBrowser(f_.harness.browser1);
      f_.manager->AddBrowser(f_.harness.browser2);
    });
  }

  // The one answer of a call from browser 1.
  PageMessage Call(const std::string& method, const std::string& params) {
    const int id = next_id_++;
    f_.Call(id, "chat", method, params, f_.harness.browser1);
    std::vector<PageMessage> answers = f_.harness.browser1->AnswersFor(id, 1);
    EXPECT_EQ(1u, answers.size()) << method;
    return answers.empty() ? PageMessage() : answers[0];
  }
  int Code(const std::string& method, const std::string& params) {
    PageMessage answer = Call(method, params);
    if (answer.code != 0)
      return -1000 - answer.code;
    return ParseJson(answer.text)["chat_result_code"].asInt();
  }
  // Logs in through the page calls; the chat server sees a new login, and
  // its answer event reaches both browsers.
  void LoginAndWaitForAnswer(bool call_init = true) {
    const size_t logins = services_.chat.FramesOf(10).size();
    if (call_init) {
      ASSERT_EQ(0, Code("Init", ChatServices::InitParams()));
    }
    ASSERT_EQ(0, Code("SetSDKProperty", services_.SdkProperty()));
    ASSERT_EQ(0, Code("SetLiveInfo", kLiveInfo));
    ASSERT_EQ(0, Code("Login", ChatServices::LoginParams("u1")));
    const std::vector<std::string> data = WaitForEventInBoth("onLoginResponse", 1);
    ASSERT_FALSE(data.empty());
    const Json::Value answer = ParseJson(data.back());
    EXPECT_EQ(0, answer["code"].asInt()) << data.back();
    EXPECT_TRUE(answer["userInfor"].isObject());
    EXPECT_EQ(logins + 1, services_.chat.FramesOf(10).size());
  }
  // Waits until both browsers hold |count| more events named |name| than they
  // held at the last call for that name; the data texts of browser 1's new ones.
  std::vector<std::string> WaitForEventInBoth(const std::string& name, size_t count) {
    std::vector<std::string> data;
    for (auto* browser : {f_.harness.browser1.get(), f_.harness.browser2.get()}) {
      size_t& seen = seen_[{browser, name}];
      const bool arrived = browser->WaitFor(
          [&](const std::vector<PageMessage>& all) {
            return CountEvents(all, name) >= seen + count;
          },
          20000);
      EXPECT_TRUE(arrived) << name;
      size_t index = 0;
      for (const PageMessage& m : browser->Messages()) {
        const std::string prefix = "chat|" + name + "|";
        if (m.name != "AddListener" || m.text.rfind(prefix, 0) != 0)
          continue;
        if (index++ >= seen && browser == f_.harness.browser1.get())
          data.push_back(m.text.substr(prefix.size()));
      }
      seen = index;
    }
    return data;
  }
  // For WaitFor's predicate, which runs under the browser's lock.
  static size_t CountEvents(const std::vector<PageMessage>& messages, const std::string& name) {
    size_t count = 0;
    for (const PageMessage& m : messages)
      count += m.name == "AddListener" && m.text.rfind("chat|" + name + "|", 0) == 0;
    return count;
  }

  ChatServices services_;
  ExtensionChildFixture f_;
  int next_id_ = 10;
  std::map<std::pair<testing_support::FakeBrowser*, std::string>, size_t> seen_;
};

TEST_F(GimbrelChild, CallsEventsAndTheWholeFailureTextCrossTheChildHost) {
  ASSERT_TRUE(f_.installed);
  LoadInBothBrowsers();

  PageMessage init = Call("Init", ChatServices::InitParams());
  ASSERT_EQ(0, init.code) << init.text;
  const Json::Value answer = ParseJson(init.text);
  EXPECT_EQ(0, answer["chat_result_code"].asInt());
  EXPECT_EQ(f_.data.path() + "/zarnclient/tarvolesk/extensions/edu/chat/1.0.0/",
            answer["content"].asString());

  const std::string bad = R"({"roomIds": 5})";
  PageMessage leave = Call("LeaveChatRooms", bad);
  EXPECT_EQ(2, leave.code);
  EXPECT_EQ("[ZariExtensionEngine::OnCallMethod_LeaveChatRooms] params error, params: " + bad,
            leave.text);
  PageMessage unknown = Call("login", "{}");
  EXPECT_EQ(1, unknown.code);

  // Init again answers 19; the login's answer reaches both pages.
  EXPECT_EQ(19, Code("Init", ChatServices::InitParams()));
  LoginAndWaitForAnswer(/*call_init=*/false);

  // Rooms, a sent message and a received one, seen by both pages.
  ASSERT_EQ(0, Code("JoinChatRooms", R"({"roomIds": ["A", "B"]})"));
  const std::vector<std::string> joins = WaitForEventInBoth("onJoinRoomResponse", 2);
  ASSERT_EQ(2u, joins.size());
  EXPECT_EQ("A", ParseJson(joins[0])["roomId"].asString());
  EXPECT_EQ("B", ParseJson(joins[1])["roomId"].asString());
  ASSERT_EQ(0, Code("SendRoomMessage", R"({"roomIds": ["A"], "msgPriority": 1, "content": "hi"})"));
  const std::vector<std::string> sends = WaitForEventInBoth("onSendRoomMessageResponse", 1);
  ASSERT_EQ(1u, sends.size());
  EXPECT_EQ(0, ParseJson(sends[0])["code"].asInt()) << sends[0];
  EXPECT_EQ("A", ParseJson(sends[0])["toRoomId"].asString());
  ChatV2Pro::RecvRoomMessage message;
  message.priority = 1;
  message.msgId = 5;
  message.roomId = "A";
  message.from.nickname = "Bob";
  message.content = "hello";
  ASSERT_TRUE(services_.chat.Push(52, 0, Server::EncodeBody(message), true));
  const std::vector<std::string> received = WaitForEventInBoth("onRecvRoomMessage", 1);
  ASSERT_EQ(1u, received.size());
  EXPECT_EQ("hello", ParseJson(received[0])["content"].asString());
}

TEST_F(GimbrelChild, AKilledChildAnswersEveryCallOnceAndLogsInAgain) {
  ASSERT_TRUE(f_.installed);
  LoadInBothBrowsers();
  LoginAndWaitForAnswer();
  const pid_t first = f_.ChildOf("chat");
  ASSERT_NE(0, first);

  // The storm: the first child, logged in, answers with the client's code for
  // a send; the calls it did not answer go to the new child, whose client is
  // not initialised: 11.
  constexpr int kCalls = 120;
  constexpr int kFirst = 1000;
  const std::string params = R"({"roomIds": ["A"], "msgPriority": 1, "content": "hi"})";
  for (int i = 0; i < kCalls; ++i) {
    f_.Call(kFirst + i, "chat", "SendRoomMessage", params, f_.harness.browser1);
    if (i == kCalls / 2)
      kill(first, SIGKILL);
  }
  pid_t second = 0;
  for (int waited = 0; waited < 15000 && (second == 0 || second == first); waited += 20) {
    second = f_.ChildOf("chat");
    if (second == 0 || second == first)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_NE(first, second);
  ASSERT_TRUE(f_.harness.browser1->WaitFor(
      [&](const std::vector<PageMessage>& all) {
        int answered = 0;
        for (const PageMessage& m : all)
          answered += m.name != "AddListener" && m.request_id >= kFirst;
        return answered >= kCalls;
      },
      60000));
  std::map<int, int> answers;
  int refused_by_new_child = 0;
  std::set<int> other_codes;
  for (const PageMessage& m : f_.harness.browser1->Messages()) {
    if (m.name == "AddListener" || m.request_id < kFirst)
      continue;
    ++answers[m.request_id];
    ASSERT_EQ(0, m.code) << m.text;
    const int code = ParseJson(m.text)["chat_result_code"].asInt();
    refused_by_new_child += code == 11;
    if (code != 11)
      other_codes.insert(code);
  }
  ASSERT_EQ(static_cast<size_t>(kCalls), answers.size());
  for (const auto& answer : answers)
    EXPECT_EQ(1, answer.second) << answer.first;
  EXPECT_GT(refused_by_new_child, 0);
  EXPECT_LE(other_codes.size(), 1u);

  // The page starts the chat again in the new child, and the events flow.
  LoginAndWaitForAnswer();
  ASSERT_EQ(0, Code("JoinChatRooms", R"({"roomIds": ["A"]})"));
  const std::vector<std::string> joins = WaitForEventInBoth("onJoinRoomResponse", 1);
  ASSERT_EQ(1u, joins.size());
  EXPECT_EQ(0, ParseJson(joins[0])["code"].asInt()) << joins[0];

  // Gimbrel keeps no recovery records: after two children, a storm and a
  // new login, the table the host made for it in its process's recovery
  // database is empty.
  const std::string database = f_.data.Path("zarnclient/tarvolesk/extension_vorla_chat.db");
  Corvane::database::Sqlite3Connection connection;
  connection.Open(database);
  const Corvane::database::Rows tables = connection.Query(
      "SELECT name, type FROM sqlite_master WHERE type = 'table' AND name = 'chat';");
  ASSERT_EQ(1u, tables.size()) << database;
  EXPECT_TRUE(connection.Query("SELECT key, data FROM \"chat\";").empty());
}

}  // namespace
}  // namespace vorla_extension
