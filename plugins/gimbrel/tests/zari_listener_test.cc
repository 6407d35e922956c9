// The listener called as the SDK's delivery thread calls it, with the SDK's
// own payload types: the events, their records and log lines.
#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include "plugins/gimbrel/tests/engine_fixture.h"
#include "plugins/gimbrel/zari_event_json.h"

namespace gimbrel_test {
namespace {

using L = jw_chat::PMChatClientListener;

jw_chat::PMIdEntity User(const char* nickname, const char* id) {
  jw_chat::PMIdEntity user;
  user.nickname = nickname;
  user.jwId = id;
  return user;
}

L::PMRoomBinaryMessage BinaryMessage(const std::string& bytes) {
  L::PMRoomBinaryMessage message;
  message.timestamp = INT64_MAX;
  message.roomId = "A";
  message.from = User("Bo", "u2");
  message.dbKey = "db";
  message.msgId = INT64_MIN;
  message.keyMsgId = 9;
  message.content = bytes.empty() ? nullptr : bytes.data();
  message.length = static_cast<uint32_t>(bytes.size());
  return message;
}

// The binary message of BinaryMessage("\x41\xFF") as its event shows it.
const char kBinaryEvent[] =
    R"({"msgId": -9223372036854775808, "timestamp": 9223372036854775807, "roomId": "A",
        "from": "u2", "dbKey": "db", "keyMsgId": 9, "content": [65, -1]})";

struct ListenerCase {
  const char* name;
  std::function<void(L&)> deliver;
  // Event names and their data as JSON texts, in order.
  std::vector<std::pair<const char*, std::string>> events;
  // The record's event name and content, or "" for none.
  const char* record;
  std::string record_content;
  const char* log;
};

std::vector<ListenerCase> Cases() {
  const std::string bytes("\x41\xFF", 2);
  std::vector<ListenerCase> cases;
  cases.push_back({"net status",
                   [](L& l) {
                     L::PMNetStatusResp p;
                     p.netStatus = 4;
                     l.OnNetStatusResp(p);
                   },
                   {{"onNetStatusChanged", R"({"netStatus": 4})"}},
                   "netstatus",
                   R"({"netstatus": "4"})",
                   ""});
  cases.push_back({"login",
                   [](L& l) {
                     L::PMLoginResp p;
                     p.code = INT32_MIN;
                     p.info = "ok";
                     p.user = User("Ann", "u1");
                     l.OnLoginResp(p);
                   },
                   {{"onLoginResponse",
                     R"({"code": -2147483648, "info": "ok",
                         "userInfor": {"nickname": "Ann", "jwid": "u1"}})"}},
                   "onlogin",
                   R"({"code": "-2147483648", "info": "ok", "nickname": "Ann", "jwid": "u1"})",
                   "zari -onLoginResponse sendEvent"});
  cases.push_back({"logout",
                   [](L& l) {
                     L::PMLogoutNotice p;
                     p.code = 102;
                     p.info = "bye";
                     p.user = User("Ann", "u1");
                     p.roomIds.append("A");
                     l.OnLogoutNotice(p);
                   },
                   {{"onLogoutNotice",
                     R"({"code": 102, "info": "bye",
                         "userInfor": {"nickname": "Ann", "jwid": "u1"}})"}},
                   "onlogout",
                   R"({"code": "102", "info": "bye", "nickname": "Ann", "jwid": "u1"})",
                   ""});
  cases.push_back({"join",
                   [](L& l) {
                     L::PMJoinRoomResp p;
                     p.code = INT32_MAX;
                     p.info = "in";
                     p.roomId = "A";
                     p.user = User("Ann", "u1");
                     l.OnJoinRoomResp(p);
                   },
                   {{"onJoinRoomResponse",
                     R"({"code": 2147483647, "info": "in", "roomId": "A",
                         "userInfor": {"nickname": "Ann", "jwid": "u1"}})"}},
                   "onjoin",
                   R"({"code": "2147483647", "info": "in", "roomId": "A", "nickname": "Ann",
                       "jwid": "u1"})",
                   "zari -onJoinRoomResponse sendEvent"});
  cases.push_back({"join notice",
                   [](L& l) {
                     L::PMJoinRoomNotice p;
                     p.info = "came";
                     p.roomId = "A";
                     p.user = User("Bo", "u2");
                     l.OnJoinRoomNotice(p);
                   },
                   {{"onJoinRoomNotice",
                     R"({"info": "came", "roomId": "A",
                         "userInfo": {"nickname": "Bo", "jwid": "u2"}})"}},
                   "",
                   "",
                   ""});
  cases.push_back({"meta data",
                   [](L& l) {
                     L::PMRoomMetaData p;
                     p.metaData["k"] = "v";
                     l.OnRoomMetaData(p);
                   },
                   {},
                   "",
                   "",
                   ""});
  cases.push_back({"user list",
                   [](L& l) {
                     L::PMRoomUserList p;
                     p.code = 0;
                     p.users.append(User("Ann", "u1"));
                     p.users.append(User("Bo", "u2"));
                     p.roomId = "A";
                     l.OnRoomUserList(p);
                   },
                   {{"onRecvRoomUserList",
                     R"({"code": 0, "roomId": "A", "userList": [
                         {"nickname": "Ann", "jwid": "u1"}, {"nickname": "Bo", "jwid": "u2"}]})"}},
                   "",
                   "",
                   ""});
  cases.push_back({"empty user list",
                   [](L& l) {
                     L::PMRoomUserList p;
                     p.roomId = "A";
                     l.OnRoomUserList(p);
                   },
                   {{"onRecvRoomUserList", R"({"code": 0, "roomId": "A", "userList": null})"}},
                   "",
                   "",
                   ""});
  cases.push_back({"topic", [](L& l) { l.OnRoomTopic(L::PMRoomTopic()); }, {}, "", "", ""});
  cases.push_back({"leave",
                   [](L& l) {
                     L::PMLeaveRoomResp p;
                     p.code = 3;
                     p.info = "out";
                     p.user = User("Ann", "u1");
                     p.roomId = "B";
                     l.OnLeaveRoomResp(p);
                   },
                   {{"onLeaveRoomResponse",
                     R"({"code": 3, "info": "out", "roomId": "B",
                         "userInfo": {"nickname": "Ann", "jwid": "u1"}})"}},
                   "",
                   "",
                   ""});
  cases.push_back(
      {"leave notice", [](L& l) { l.OnLeaveRoomNotice(L::PMLeaveRoomNotice()); }, {}, "", "", ""});
  cases.push_back({"room message",
                   [](L& l) {
                     L::PMRoomChatMessage p;
                     p.timestamp = INT64_MIN;
                     p.msgId = INT64_MAX;
                     p.priority = 2;
                     p.from = User("Bo", "u2");
                     p.content = "hello \"you\"";
                     p.roomId = "A";
                     l.OnRoomChatMessage(p);
                   },
                   {{"onRecvRoomMessage",
                     R"({"messagePriority": 2, "timestamp": -9223372036854775808,
                         "msgId": 9223372036854775807, "content": "hello \"you\"",
                         "toRoomId": "A", "fromUserInfo": {"nickname": "Bo", "jwid": "u2"}})"}},
                   "",
                   "",
                   ""});
  cases.push_back({"binary message",
                   [bytes](L& l) { l.OnRoomBinaryMessage(BinaryMessage(bytes)); },
                   {{"onRecvRoomBinMessageNotice", kBinaryEvent}},
                   "",
                   "",
                   ""});
  cases.push_back({"empty binary message",
                   [](L& l) { l.OnRoomBinaryMessage(BinaryMessage("")); },
                   {{"onRecvRoomBinMessageNotice",
                     R"({"msgId": -9223372036854775808, "timestamp": 9223372036854775807,
                         "roomId": "A", "from": "u2", "dbKey": "db", "keyMsgId": 9,
                         "content": null})"}},
                   "",
                   "",
                   ""});
  cases.push_back({"send answer",
                   [](L& l) {
                     L::PMSendRoomMessageResp p;
                     p.code = 0;
                     p.msgId = 11;
                     p.preMsgId = 10;
                     p.info = "not read";
                     p.from = User("Ann", "u1");
                     p.toRoomId = "A";
                     p.timestamp = 1700000000000;
                     l.OnSendRoomMessageResp(p);
                   },
                   {{"onSendRoomMessageResponse",
                     R"({"code": 0, "toRoomId": "A", "preMsgId": 10, "msgId": 11,
                         "timestamp": 1700000000000,
                         "fromUserInfo": {"nickname": "Ann", "jwid": "u1"}})"}},
                   "",
                   "",
                   ""});
  cases.push_back({"binary send answer",
                   [](L& l) {
                     L::PMSendRoomBinaryMessageResp p;
                     p.code = 0;
                     p.info = "fine";
                     p.dbKey = "db";
                     p.msgId = 5;
                     p.keyMsgId = 123;
                     p.timestamp = 7;
                     p.roomIds.append("A");
                     p.roomIds.append("B");
                     l.OnSendRoomBinaryMessageResp(p);
                   },
                   {{"onSendRoomBinMessageResp",
                     R"({"code": 0, "msgId": 5, "keyMsgId": 123, "dbKey": "db", "msg": "fine",
                         "roomIds": ["A", "B"], "timestamp": 7})"}},
                   "",
                   "",
                   ""});
  cases.push_back({"binary send answer without rooms",
                   [](L& l) { l.OnSendRoomBinaryMessageResp(L::PMSendRoomBinaryMessageResp()); },
                   {{"onSendRoomBinMessageResp",
                     R"({"code": 0, "msgId": 0, "keyMsgId": 0, "dbKey": "", "msg": "",
                         "roomIds": null, "timestamp": 0})"}},
                   "",
                   "",
                   ""});
  cases.push_back({"peer message",
                   [](L& l) {
                     L::PMPeerChatMessage p;
                     p.content = "psst";
                     l.OnPeerChatMessage(p);
                   },
                   {},
                   "",
                   "",
                   ""});
  cases.push_back({"peer send answer",
                   [](L& l) { l.OnSendPeerMessageResp(L::PMSendPeerMessageResp()); },
                   {},
                   "",
                   "",
                   ""});
  cases.push_back({"kick-out",
                   [](L& l) {
                     L::PMKickoutNotice p;
                     p.code = 301;
                     p.info = "logged in elsewhere";
                     l.OnKickoutNotice(p);
                   },
                   {{"onKickoutNotice", R"({"code": 301, "msg": "logged in elsewhere"})"}},
                   "kick",
                   R"({"result": "301", "content": "logged in elsewhere"})",
                   ""});
  cases.push_back({"text history",
                   [](L& l) { l.OnRoomHistoryMessages(L::PMRoomHistoryMessages()); },
                   {},
                   "",
                   "",
                   ""});
  cases.push_back({"binary history",
                   [bytes](L& l) {
                     L::PMRoomHistoryBinaryMessages p;
                     p.code = 0;
                     p.info = "two";
                     p.messages.append(BinaryMessage(bytes));
                     p.messages.append(BinaryMessage(""));
                     l.OnRoomHistoryBinaryMessages(p);
                   },
                   {{"onGetRoomHistoryBinMessageResp", R"({"code": 0, "msg": "two"})"},
                    {"onGetRoomHistoryBinMessageNotice",
                     std::string("[") + kBinaryEvent +
                         R"(, {"msgId": -9223372036854775808, "timestamp": 9223372036854775807,
                               "roomId": "A", "from": "u2", "dbKey": "db", "keyMsgId": 9,
                               "content": null}])"}},
                   "",
                   "",
                   ""});
  cases.push_back({"empty binary history",
                   [](L& l) {
                     L::PMRoomHistoryBinaryMessages p;
                     p.code = 5;
                     p.info = "none";
                     l.OnRoomHistoryBinaryMessages(p);
                   },
                   {{"onGetRoomHistoryBinMessageResp", R"({"code": 5, "msg": "none"})"},
                    {"onGetRoomHistoryBinMessageNotice", "null"}},
                   "",
                   "",
                   ""});
  cases.push_back({"batch history",
                   [bytes](L& l) {
                     L::PMGetRoomBatchHistoryBinaryMsgResp p;
                     p.code = 0;
                     p.info = "batch";
                     p.traceId = INT64_MAX;
                     L::PMRoomHistoryBinaryMessages group;
                     group.code = 1;
                     group.info = "g";
                     group.order = true;
                     group.dbKey = "db";
                     group.traceId = -1;
                     group.messages.append(BinaryMessage(bytes));
                     p.groups.append(group);
                     p.groups.append(L::PMRoomHistoryBinaryMessages());
                     l.OnGetRoomBatchHistoryBinaryMsgResp(p);
                   },
                   {{"onGetRoomBatchHistoryBinaryMessagesResponse",
                     R"({"code": 0, "info": "batch", "traceId": 9223372036854775807, "content": [
                         {"code": 1, "info": "g", "order": true, "dbKey": "db", "traceId": -1,
                          "content": [{"timestamp": 9223372036854775807, "roomId": "A",
                                       "from_nickname": "Bo", "from_jwid": "u2", "dbKey": "db",
                                       "msgId": -9223372036854775808, "keyMsgId": 9,
                                       "content": [65, -1]}]},
                         {"code": 0, "info": "", "order": false, "dbKey": "", "traceId": 0,
                          "content": null}]})"}},
                   "",
                   "",
                   ""});
  cases.push_back(
      {"empty batch history",
       [](L& l) { l.OnGetRoomBatchHistoryBinaryMsgResp(L::PMGetRoomBatchHistoryBinaryMsgResp()); },
       {{"onGetRoomBatchHistoryBinaryMessagesResponse",
         R"({"code": 0, "info": "", "traceId": 0, "content": null})"}},
       "",
       "",
       ""});
  cases.push_back({"mute answer",
                   [](L& l) {
                     jw_chat::PMArray<L::PMMuteRoomResp> p;
                     p.append(L::PMMuteRoomResp());
                     l.OnMuteRoomResp(p);
                   },
                   {},
                   "",
                   "",
                   ""});
  cases.push_back(
      {"mute status",
       [](L& l) { l.OnGetRoomMuteStatusResp(jw_chat::PMArray<L::PMGetRoomMuteStatusResp>()); },
       {},
       "",
       "",
       ""});
  cases.push_back(
      {"mute notice", [](L& l) { l.OnMuteRoomNotice(L::PMMuteRoomNotice()); }, {}, "", "", ""});
  cases.push_back({"room data answer",
                   [](L& l) { l.OnSetRoomDataResp(L::PMSetRoomDataResp()); },
                   {},
                   "",
                   "",
                   ""});
  cases.push_back({"rooms data answer",
                   [](L& l) { l.OnSetRoomsDataResp(L::PMSetRoomsDataResp()); },
                   {},
                   "",
                   "",
                   ""});
  cases.push_back({"room data notice",
                   [](L& l) { l.OnRoomDataUpdateNotice(L::PMRoomDataUpdateNotice()); },
                   {},
                   "",
                   "",
                   ""});
  cases.push_back(
      {"room data", [](L& l) { l.OnGetRoomDataResp(L::PMGetRoomDataResp()); }, {}, "", "", ""});
  cases.push_back({"live statistics",
                   [](L& l) { l.OnGetLiveStatisticsResponse(L::PMGetLiveStatisticsResponse()); },
                   {},
                   "",
                   "",
                   ""});
  cases.push_back({"user list answer",
                   [](L& l) { l.OnGetRoomUserListResponse(L::PMGetRoomUserListResponse()); },
                   {},
                   "",
                   "",
                   ""});
  cases.push_back({"user count",
                   [](L& l) { l.OnRoomUserCountNotice(L::PMRoomUserCountNotice()); },
                   {},
                   "",
                   "",
                   ""});
  cases.push_back({"CDN test",
                   [](L& l) {
                     std::map<std::string, L::PMCDNQulityTestResult> results;
                     results["http://x"] = L::PMCDNQulityTestResult();
                     l.OnCDNQulityTestResult(results);
                   },
                   {},
                   "",
                   "",
                   ""});
  return cases;
}

using GimbrelListener = EngineTest;

TEST_F(GimbrelListener, EachCallbackGivesItsEventsRecordAndLogLine) {
  StartEngine();
  for (const ListenerCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    const size_t events_before = host_.events().events().size();
    const size_t records_before = Records().size();
    const size_t logs_before = host_.api().log_lines().size();
    c.deliver(*engine_->listener());

    std::vector<zarn_testing::RecordedEvent> events = host_.events().events();
    ASSERT_EQ(events_before + c.events.size(), events.size());
    for (size_t i = 0; i < c.events.size(); ++i) {
      const zarn_testing::RecordedEvent& event = events[events_before + i];
      EXPECT_EQ(c.events[i].first, event.event);
      EXPECT_EQ(ParseJsonText(c.events[i].second), ParseJsonText(event.data)) << event.data;
      EXPECT_EQ('\n', event.data.back());
    }

    std::vector<ZariRecord> records = Records();
    if (*c.record) {
      ASSERT_EQ(records_before + 1, records.size());
      EXPECT_EQ(c.record, records.back().event_name());
      EXPECT_EQ(ParseJsonText(c.record_content), records.back().content());
      const char* ft = std::string(c.record).rfind("on", 0) == 0 ? "3" : "1";
      EXPECT_EQ(ft, records.back().object["ft"].asString());
    } else {
      EXPECT_EQ(records_before, records.size());
    }

    std::vector<zarn_testing::RecordedLogLine> logs = host_.api().log_lines();
    ASSERT_EQ(logs_before + (*c.log ? 1 : 0), logs.size());
    if (*c.log) {
      EXPECT_EQ(c.log, logs.back().text);
      EXPECT_EQ(0, logs.back().level);
    }
  }
}

TEST_F(GimbrelListener, RecordsOfEventsAreNumberedInOrder) {
  StartEngine();
  for (const ListenerCase& c : Cases())
    c.deliver(*engine_->listener());
  std::vector<ZariRecord> records = Records();
  ASSERT_EQ(5u, records.size());
  ExpectConsecutiveLids(records);
}

TEST_F(GimbrelListener, WithoutASinkEventsAreDroppedButRecordsStillGo) {
  context_.Attach(&host_, nullptr);
  engine_->Init(&context_);
  L::PMKickoutNotice kick;
  kick.code = 301;
  engine_->listener()->OnKickoutNotice(kick);
  L::PMLoginResp login;
  engine_->listener()->OnLoginResp(login);
  EXPECT_TRUE(host_.events().events().empty());
  EXPECT_TRUE(host_.api().log_lines().empty());
  ASSERT_EQ(2u, Records().size());
  EXPECT_EQ("kick", Records()[0].event_name());
  EXPECT_EQ("onlogin", Records()[1].event_name());
}

// A history whose event text would pass its bound reaches the page as the
// error answer without messages, before any of the event is built; one that
// just fits is sent whole and its text stays within the bound.
TEST_F(GimbrelListener, AHistoryEventPastItsBoundIsAnErrorAnswer) {
  StartEngine();
  L::PMRoomBinaryMessage message = BinaryMessage("");
  auto bound = [&message](uint32_t length) {
    message.length = length;
    jw_chat::PMArray<L::PMRoomBinaryMessage> messages;
    messages.append(message);
    return gimbrel::HistoryEventTextBound(messages);
  };
  const size_t per_byte = bound(1) - bound(0);
  const uint32_t fits =
      static_cast<uint32_t>((gimbrel::kMaxEventTextBytes - bound(0)) / per_byte);
  ASSERT_LE(bound(fits), gimbrel::kMaxEventTextBytes);
  ASSERT_GT(bound(fits + 1), gimbrel::kMaxEventTextBytes);
  const std::string bytes(fits + 1, '\x7f');
  message.content = bytes.data();
  struct Case {
    const char* name;
    bool batch;
    uint32_t length;
    bool sent;
  } const kCases[] = {
      {"a history that just fits", false, fits, true},
      {"a history one byte past", false, fits + 1, false},
      {"a batch one byte past", true, fits + 1, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const size_t before = host_.events().events().size();
    message.length = c.length;
    L::PMRoomHistoryBinaryMessages history;
    history.info = "ok";
    history.messages.append(message);
    if (c.batch) {
      L::PMGetRoomBatchHistoryBinaryMsgResp batch;
      batch.traceId = 7;
      batch.groups.append(history);
      engine_->listener()->OnGetRoomBatchHistoryBinaryMsgResp(batch);
    } else {
      engine_->listener()->OnRoomHistoryBinaryMessages(history);
    }
    const std::vector<zarn_testing::RecordedEvent> events = host_.events().events();
    ASSERT_EQ(before + (c.batch ? 1 : 2), events.size());
    if (c.batch) {
      EXPECT_EQ(ParseJsonText(R"({"code": 100, "info": "history too large for one event",
                                  "traceId": 7, "content": null})"),
                ParseJsonText(events[before].data));
      continue;
    }
    const std::string& text = events[before + 1].data;
    if (c.sent) {
      EXPECT_EQ(ParseJsonText(R"({"code": 0, "msg": "ok"})"), ParseJsonText(events[before].data));
      EXPECT_LE(text.size(), gimbrel::kMaxEventTextBytes);
      EXPECT_EQ(c.length, ParseJsonText(text)[0]["content"].size());
    } else {
      EXPECT_EQ(ParseJsonText(R"({"code": 100, "msg": "history too large for one event"})"),
                ParseJsonText(events[before].data));
      EXPECT_TRUE(ParseJsonText(text).isNull()) << text;
    }
  }
}

// A host that hands out neither a report nor an API delegate.
class BareHost : public zarn_testing::FakeExtensionHost {
 public:
  zarn::extension::IExtensionReportDelegate* GetReportDelegate() override { return nullptr; }
  zarn::extension::IExtensionApiDelegate* GetApiDelegate() override { return nullptr; }
};

TEST(GimbrelBareHost, NullDelegatesDropRecordsAndLogLines) {
  zarn_testing::TempFolder folder;
  BareHost host;
  ExtensionContext context;
  ems::ZariExtensionEngine engine(folder.path() + "/");
  context.Attach(&host, &host.events());
  engine.Init(&context);
  auto callback = std::make_shared<zarn_testing::RecordingMethodCallback>();
  engine.DispatchMethod("Init", R"({"appID": "a", "appKey": "k"})", callback.get());
  ASSERT_EQ(1u, callback->answers().size());
  EXPECT_EQ(0, ParseJsonText(callback->answers()[0].text)["chat_result_code"].asInt());
  L::PMLoginResp login;
  engine.listener()->OnLoginResp(login);
  EXPECT_EQ(1u, host.events().events().size());
  EXPECT_TRUE(host.reports().reports().empty());
  EXPECT_TRUE(host.api().log_lines().empty());
  EXPECT_TRUE(host.api().third_log_dirs().empty());
  engine.Uninit();
  context.Detach();
}

}  // namespace
}  // namespace gimbrel_test
