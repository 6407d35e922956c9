// Gimbrel as extension "chat" in its own extension child, through the real
// child host: answers and events reach the pages, the whole failure text of
// "LeaveChatRooms" arrives, and a SIGKILL in the middle of a storm of calls
// leaves no call unanswered or answered twice.
#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "testing/extension_child/extension_child_fixture.h"

namespace vorla_extension {
namespace {

using testing_support::ExtensionChildFixture;
using testing_support::PageMessage;
using testing_support::ParseJson;

const char kLiveInfo[] =
    R"({"nickname": "Ann", "liveId": "live1", "businessId": "b", "classId": "c", "location": "x"})";
// Servers on a closed loopback port, and a configuration URL the HTTP library
// refuses (a blank in its path): a login fails at once, and nothing leaves the
// machine.
const char kClosedServers[] =
    R"({"configServerHostname": "127.0.0.1", "configServerBackupIp": "127.0.0.1", "configServerProtocol": "http", "configServerUrl": "/bad url", "configServerPort": 9, "logServerHostname": "127.0.0.1", "logServerBackupIp": "127.0.0.1", "logServerProtocol": "http", "logServerUrl": "/l", "logServerPort": 9})";
const char kLogin[] = R"({"userId": "u1", "password": "pw"})";

ExtensionChildFixture::Options ChatOptions() {
  ExtensionChildFixture::Options options;
  options.plugins = {{"chat", GIMBREL_PATH, {QUILLET_PATH}}};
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
  // Logs in through the page calls and waits for a new login answer event on
  // both browsers.
  void LoginAndWaitForAnswer() {
    const size_t seen1 = CountEvents(*f_.harness.browser1, "onLoginResponse");
    const size_t seen2 = CountEvents(*f_.harness.browser2, "onLoginResponse");
    ASSERT_EQ(0, Code("Init", R"({"appID": "app1", "appKey": "key1"})"));
    ASSERT_EQ(0, Code("SetSDKProperty", kClosedServers));
    ASSERT_EQ(0, Code("SetLiveInfo", kLiveInfo));
    ASSERT_EQ(0, Code("Login", kLogin));
    for (auto* browser : {f_.harness.browser1.get(), f_.harness.browser2.get()}) {
      const size_t seen = browser == f_.harness.browser1.get() ? seen1 : seen2;
      ASSERT_TRUE(browser->WaitFor(
          [&](const std::vector<PageMessage>& all) {
            return CountEvents(all, "onLoginResponse") > seen;
          },
          20000));
    }
  }
  static size_t CountEvents(testing_support::FakeBrowser& browser, const std::string& name) {
    return CountEvents(browser.Messages(), name);
  }
  // For WaitFor's predicate, which runs under the browser's lock.
  static size_t CountEvents(const std::vector<PageMessage>& messages, const std::string& name) {
    size_t count = 0;
    for (const PageMessage& m : messages)
      count += m.name == "AddListener" && m.text.rfind("chat|" + name + "|", 0) == 0;
    return count;
  }

  ExtensionChildFixture f_;
  int next_id_ = 10;
};

TEST_F(GimbrelChild, CallsEventsAndTheWholeFailureTextCrossTheChildHost) {
  ASSERT_TRUE(f_.installed);
  LoadInBothBrowsers();

  PageMessage init = Call("Init", R"({"appID": "app1", "appKey": "key1"})");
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
  EXPECT_EQ(19, Code("Init", R"({"appID": "app1", "appKey": "key1"})"));
  ASSERT_EQ(0, Code("SetSDKProperty", kClosedServers));
  ASSERT_EQ(0, Code("SetLiveInfo", kLiveInfo));
  ASSERT_EQ(0, Code("Login", kLogin));
  for (auto* browser : {f_.harness.browser1.get(), f_.harness.browser2.get()}) {
    ASSERT_TRUE(browser->WaitFor(
        [&](const std::vector<PageMessage>& all) { return CountEvents(all, "onLoginResponse"); },
        20000));
    for (const PageMessage& m : browser->Messages()) {
      if (m.name != "AddListener")
        continue;
      const std::string prefix = "chat|onLoginResponse|";
      ASSERT_EQ(0u, m.text.rfind(prefix, 0)) << m.text;
      const Json::Value data = ParseJson(m.text.substr(prefix.size()));
      EXPECT_TRUE(data["code"].isInt());
      EXPECT_TRUE(data["userInfor"].isObject());
    }
  }
}

TEST_F(GimbrelChild, AKilledChildAnswersEveryCallOnceAndLogsInAgain) {
  ASSERT_TRUE(f_.installed);
  LoadInBothBrowsers();
  LoginAndWaitForAnswer();
  const pid_t first = f_.ChildOf("chat");
  ASSERT_NE(0, first);

  // The storm: the first child answers 12 (initialised, not logged in); the
  // calls it did not answer go to the new child, whose client is not
  // initialised: 11.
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
  for (const PageMessage& m : f_.harness.browser1->Messages()) {
    if (m.name == "AddListener" || m.request_id < kFirst)
      continue;
    ++answers[m.request_id];
    ASSERT_EQ(0, m.code) << m.text;
    const int code = ParseJson(m.text)["chat_result_code"].asInt();
    EXPECT_TRUE(code == 11 || code == 12) << code;
    refused_by_new_child += code == 11;
  }
  ASSERT_EQ(static_cast<size_t>(kCalls), answers.size());
  for (const auto& answer : answers)
    EXPECT_EQ(1, answer.second) << answer.first;
  EXPECT_GT(refused_by_new_child, 0);

  // The page starts the chat again in the new child.
  LoginAndWaitForAnswer();
}

}  // namespace
}  // namespace vorla_extension
