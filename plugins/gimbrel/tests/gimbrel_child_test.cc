// Gimbrel as extension "chat" in its own extension child, through the real
// child host: answers and events reach the pages, the whole failure text of
// "LeaveChatRooms" arrives, and a SIGKILL in the middle of a storm of calls
// leaves no call unanswered or answered twice. Logins go through the
// loopback configuration and dispatch services to the fake chat server.
#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "jw_chat/PMLimits.h"
#include "platform/base/base64.h"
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

// The most memory the chat child may have held at any time while a lying
// server pushes it a 10 MB and a 40 MB binary message and user lists of 1.6
// million members: the frames, their decoded forms and one event text of at
// most 145 MiB. Built as one JSON value per byte or per user, the same pushes
// took the child to several GB.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' shadow memory and quarantine come on top.
constexpr size_t kChildPeakBytes = size_t{3} << 30;
#else
constexpr size_t kChildPeakBytes = size_t{1} << 30;
#endif

// The peak resident memory of |pid| (VmHWM), 0 when unknown.
size_t PeakResidentBytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0)
      return static_cast<size_t>(std::stoull(line.substr(6))) * 1024;
  }
  return 0;
}

// How often |needle| appears in |text|.
size_t Occurrences(const std::string& text, const std::string& needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
    ++count;
  return count;
}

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
  std::vector<std::string> WaitForEventInBoth(const std::string& name,
                                              size_t count,
                                              int timeout_ms = 20000) {
    std::vector<std::string> data;
    for (auto* browser : {f_.harness.browser1.get(), f_.harness.browser2.get()}) {
      size_t& seen = seen_[{browser, name}];
      const bool arrived = browser->WaitFor(
          [&](const std::vector<PageMessage>& all) {
            return CountEvents(all, name) >= seen + count;
          },
          timeout_ms);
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

  // Pushes a small room message after whatever was pushed before and waits
  // for its event: the chat callbacks still flow.
  void ExpectAChatMessageStillArrives(const std::string& text) {
    ChatV2Pro::RecvRoomMessage message;
    message.priority = 0;
    message.msgId = next_id_++;
    message.roomId = "A";
    message.from.nickname = "Bob";
    message.content = text;
    ASSERT_TRUE(services_.chat.Push(52, 0, Server::EncodeBody(message), true));
    // Bounded well below what building the old trees took (a minute and
    // more for the 40 MB message), and above what the host takes to carry a
    // large event ahead of it on a loaded machine.
    const std::vector<std::string> received = WaitForEventInBoth("onRecvRoomMessage", 1, 60000);
    ASSERT_EQ(1u, received.size());
    EXPECT_EQ(text, ParseJson(received[0])["content"].asString());
  }
  // The data texts of browser 1's events named |name| so far.
  std::vector<std::string> EventTexts(const std::string& name) {
    std::vector<std::string> data;
    const std::string prefix = "chat|" + name + "|";
    for (const PageMessage& m : f_.harness.browser1->Messages()) {
      if (m.name == "AddListener" && m.text.rfind(prefix, 0) == 0)
        data.push_back(m.text.substr(prefix.size()));
    }
    return data;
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

// A lying server pushes what no page sends: binary messages of 10 MB and
// 40 MB and a user list of 1.6 million members. Each event is sized on its
// text before any of it is made and written straight to text: the 10 MB
// message and the list the SDK accepts reach the page whole, the 40 MB
// message (whose text would pass the bound) is dropped, the child's memory
// stays bounded and the chat messages pushed after each still arrive.
TEST_F(GimbrelChild, HugePushesStayBoundedAndTheChatGoesOn) {
  ASSERT_TRUE(f_.installed);
  LoadInBothBrowsers();
  LoginAndWaitForAnswer();
  ASSERT_EQ(0, Code("JoinChatRooms", R"({"roomIds": ["A"]})"));
  WaitForEventInBoth("onJoinRoomResponse", 1);

  // Large events cross from the child on a road of their own, so a small
  // event sent after one may reach the page first: each chat message below
  // shows the callbacks go on meanwhile, and the 40 MB message goes first, so
  // that the 10 MB one, which follows it on the same road, proves it was
  // dropped.
  struct Case {
    const char* name;
    size_t content_bytes;
    bool delivered;
  } const kCases[] = {
      {"a 40 MB binary message", 30000000, false},
      {"a 10 MB binary message", 7500000, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ChatV2Pro::RecvRoomBinMessage pushed;
    pushed.msgId = std::to_string(next_id_++);
    pushed.roomId = "A";
    pushed.from.nickname = "Bob";
    std::string content(c.content_bytes, '\0');
    for (size_t i = 0; i < content.size(); ++i)
      content[i] = static_cast<char>(i * 131 + 7);
    pushed.content = platform::base::Base64Encode(content);
    ASSERT_TRUE(services_.chat.Push(92, 0, Server::EncodeBody(pushed), true));
    ExpectAChatMessageStillArrives(c.name);
  }
  WaitForEventInBoth("onRecvRoomBinMessageNotice", 1, 120000);
  const std::vector<std::string> binary = EventTexts("onRecvRoomBinMessageNotice");
  ASSERT_EQ(1u, binary.size());
  // Every byte of the 10 MB message on a line of its own, the last one
  // included.
  EXPECT_EQ(7500000u, Occurrences(binary[0], "\n\t\t"));
  EXPECT_EQ(0u, binary[0].rfind("{\n\t\"content\" : \n\t[\n\t\t7,\n\t\t-118,", 0))
      << binary[0].substr(0, 64);

  // A list of 1.6 million members with ids of two characters fits a 12 MB
  // frame but would take more than 16 bytes of memory per frame byte: the
  // SDK's decoder refuses it. A list of 400,000 members with ids of twelve
  // characters is accepted, and its event (some 23 MB of text) reaches the
  // page whole. The refused one goes first, so that the accepted one proves
  // nothing came of it.
  constexpr size_t kMembers = 1600000;
  constexpr size_t kAcceptedMembers = 400000;
  for (const size_t id_length : {size_t{2}, size_t{12}}) {
    const size_t members = id_length == 2 ? kMembers : kAcceptedMembers;
    ChatV2Pro::JoinRoomUserListNotice users;
    users.roomId = "A";
    users.users.resize(members);
    for (size_t i = 0; i < members; ++i) {
      const std::string number = std::to_string(i);
      users.users[i].jwId = std::string(id_length - std::min(id_length, number.size()), 'u') +
                            number.substr(0, id_length);
    }
    const std::string body = Server::EncodeBody(users);
    if (id_length == 2) {
      ASSERT_LE(body.size(), 13u << 20);
    }
    ASSERT_TRUE(services_.chat.Push(35, 0, body, true));
    ExpectAChatMessageStillArrives("after a list of ids of " + std::to_string(id_length));
  }
  const std::vector<std::string> lists = WaitForEventInBoth("onRecvRoomUserList", 1, 120000);
  ASSERT_EQ(1u, lists.size());
  EXPECT_EQ(kAcceptedMembers, Occurrences(lists[0], "\"jwid\" : "));
  EXPECT_NE(std::string::npos, lists[0].find("\"jwid\" : \"uuuuuuuuuuu0\""));
  EXPECT_EQ(1u, EventTexts("onRecvRoomUserList").size());

  const size_t peak = PeakResidentBytes(f_.ChildOf("chat"));
  RecordProperty("child_peak_bytes", std::to_string(peak));
  EXPECT_GT(peak, 0u);
  EXPECT_LT(peak, kChildPeakBytes) << peak;
}

// Whatever history the SDK accepts reaches the page whole: one message that
// takes exactly the SDK's history bound, its bytes all 0x80 (the longest text
// a byte makes), arrives with every byte. One byte more and the SDK ends the
// history with its error, which the page receives with no messages.
TEST_F(GimbrelChild, TheLargestHistoryTheSdkAcceptsArrivesWhole) {
  ASSERT_TRUE(f_.installed);
  LoadInBothBrowsers();
  LoginAndWaitForAnswer();

  // The memory the SDK counts for a message: its struct and its texts.
  auto memory = [](const ChatV2Pro::RecvRoomBinMessage& m) {
    return sizeof(m) + m.msgId.size() + m.roomId.size() + m.from.jwId.size() +
           m.from.nickname.size() + m.dbKey.size() + m.keyMsgId.size() + m.content.size();
  };
  ChatV2Pro::RecvRoomBinMessage largest;
  largest.msgId = "1";
  largest.roomId = "room7";
  largest.from.nickname = "Bob";
  const size_t groups = (jw_chat::kMaxHistoryBytes - memory(largest)) / 4;
  largest.content.reserve(groups * 4);
  for (size_t i = 0; i < groups; ++i)
    largest.content += "gICA";  // three bytes of 0x80
  largest.dbKey.assign(jw_chat::kMaxHistoryBytes - memory(largest), 'k');
  ASSERT_EQ(jw_chat::kMaxHistoryBytes, memory(largest));
  ChatV2Pro::RecvRoomBinMessage one_past = largest;
  one_past.dbKey += "k";

  struct Case {
    const char* name;
    const ChatV2Pro::RecvRoomBinMessage* message;
    bool whole;
  } const kCases[] = {
      {"the largest history the SDK accepts", &largest, true},
      {"one byte past it", &one_past, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string trace = std::to_string(next_id_++);
    ChatV2Pro::GetRoomHistoryBinMessageResp answer;
    answer.body.traceId = trace;
    ChatV2Pro::GetRoomHistoryBinMessageNotice notice;
    notice.traceId = trace;
    notice.isEnd = true;
    notice.msgs = {*c.message};
    auto reaction = std::make_shared<Server::Reaction>();
    reaction->answerCmd = 95;
    reaction->plainBody = Server::EncodeBody(answer);
    reaction->pushes.push_back({96, 0, Server::EncodeBody(notice)});
    services_.chat.SetReaction(94, [reaction](const Server::Frame&) { return *reaction; });
    ASSERT_EQ(0, Code("GetRoomHistoryBinMessage",
                      R"({"roomId": "r", "dbKey": "room7", "lastKeyMsgId": "0", "order": true})"));
    const std::vector<std::string> answers =
        WaitForEventInBoth("onGetRoomHistoryBinMessageResp", 1);
    // About 100 MB of text: the host takes tens of seconds to carry it from
    // the child to the pages.
    WaitForEventInBoth("onGetRoomHistoryBinMessageNotice", 1, 120000);
    ASSERT_EQ(1u, answers.size());
    const std::string list = EventTexts("onGetRoomHistoryBinMessageNotice").back();
    if (c.whole) {
      EXPECT_EQ(0, ParseJson(answers[0])["code"].asInt()) << answers[0];
      EXPECT_EQ(groups * 3, Occurrences(list, "\t\t-128"));
      EXPECT_NE(std::string::npos, list.find(c.message->dbKey));
    } else {
      EXPECT_EQ(100, ParseJson(answers[0])["code"].asInt()) << answers[0];
      EXPECT_EQ("null\n", list);
    }
  }
}

}  // namespace
}  // namespace vorla_extension
