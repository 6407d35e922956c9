// The listener called as the SDK's delivery thread calls it, with the SDK's
// own payload types: the events, their records and log lines.
#include <gtest/gtest.h>

#include <algorithm>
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

// A server may send megabytes of text in an answer or a notice that has a
// record; the record names such a text by its size and keeps the others.
TEST_F(GimbrelListener, ARecordNamesAServersLongTextsByTheirSize) {
  StartEngine();
  const std::string big(1 << 20, 'x');
  const std::string shown = "(1048576 bytes, not shown)";
  struct Case {
    const char* name;
    std::function<void(L&)> deliver;
    std::vector<const char*> long_fields;
  } const kCases[] = {
      {"login",
       [&](L& l) {
         L::PMLoginResp p;
         p.info = big.c_str();
         p.user = User(big.c_str(), "u1");
         l.OnLoginResp(p);
       },
       {"info", "nickname"}},
      {"logout",
       [&](L& l) {
         L::PMLogoutNotice p;
         p.info = "bye";
         p.user = User("Ann", big.c_str());
         l.OnLogoutNotice(p);
       },
       {"jwid"}},
      {"join",
       [&](L& l) {
         L::PMJoinRoomResp p;
         p.info = big.c_str();
         p.roomId = big.c_str();
         p.user = User("Ann", "u1");
         l.OnJoinRoomResp(p);
       },
       {"info", "roomId"}},
      {"kick-out",
       [&](L& l) {
         L::PMKickoutNotice p;
         p.code = 301;
         p.info = big.c_str();
         l.OnKickoutNotice(p);
       },
       {"content"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const size_t before = Records().size();
    c.deliver(*engine_->listener());
    const std::vector<ZariRecord> records = Records();
    ASSERT_EQ(before + 1, records.size());
    const Json::Value& content = records.back().content();
    for (const std::string& key : content.getMemberNames()) {
      const bool long_field = std::find(c.long_fields.begin(), c.long_fields.end(), key) !=
                              c.long_fields.end();
      if (long_field)
        EXPECT_EQ(shown, content[key].asString()) << key;
      else
        EXPECT_LT(content[key].asString().size(), 100u) << key;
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

// Every event goes out in the styled form the page reads: the text is what
// jsoncpp's styled writer makes of its own value, whatever the payload holds
// (lists on one line or over several, escapes, text that is not UTF-8).
TEST_F(GimbrelListener, EveryEventIsInTheStyledForm) {
  StartEngine();
  const std::string small(24, '\x01');
  const std::string wide(24, '\x80');
  const std::string long_list(25, '\x01');
  L::PMRoomBinaryMessage message = BinaryMessage(small);
  message.roomId = std::string("q\"\\/\b\f\n\r\t\x01\x1f\x7f\x00", 13);
  message.dbKey = "\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80";
  message.from.jwId = std::string("\xff\xc3 \xed\xa0\x80\xc0\xaf\xe4\xb8", 10);
  std::vector<std::function<void(L&)>> deliveries;
  for (const std::string* bytes : {&small, &wide, &long_list}) {
    deliveries.push_back([&message, bytes](L& l) {
      L::PMRoomBinaryMessage m = message;
      m.content = bytes->data();
      m.length = static_cast<uint32_t>(bytes->size());
      l.OnRoomBinaryMessage(m);
    });
  }
  deliveries.push_back([](L& l) {
    L::PMSendRoomBinaryMessageResp p;
    p.roomIds.append("A");
    p.roomIds.append(std::string(70, 'r'));
    l.OnSendRoomBinaryMessageResp(p);
    L::PMSendRoomBinaryMessageResp q;
    q.roomIds.append("A");
    q.roomIds.append("\n");
    l.OnSendRoomBinaryMessageResp(q);
  });
  for (const ListenerCase& c : Cases())
    deliveries.push_back(c.deliver);
  for (const auto& deliver : deliveries)
    deliver(*engine_->listener());
  const std::vector<zarn_testing::RecordedEvent> events = host_.events().events();
  ASSERT_GT(events.size(), 20u);
  for (const zarn_testing::RecordedEvent& event : events) {
    SCOPED_TRACE(event.event);
    EXPECT_EQ(ems::ZariStyledText(ParseJsonText(event.data)), event.data);
  }
  EXPECT_EQ(ParseJsonText(R"("\ufffd\ufffd \ufffd\ufffd\ufffd\ufffd\ufffd\ufffd\ufffd")"),
            ParseJsonText(events[0].data)["from"])
      << events[0].data;
}

// The bound is on the text that is sent: a history whose text just fits is
// sent whole at that length; one byte more and the page gets the error answer
// without messages, counted before any of the text is built. Other events
// past the bound are dropped with one log line.
TEST_F(GimbrelListener, AnEventPastItsBoundIsAnErrorAnswerOrDropped) {
  StartEngine();
  L::PMRoomBinaryMessage message = BinaryMessage("");
  auto history = [&message](uint32_t length) {
    message.length = length;
    L::PMRoomHistoryBinaryMessages h;
    h.info = "ok";
    h.messages.append(message);
    return h;
  };
  auto size = [&](uint32_t length) {
    const L::PMRoomHistoryBinaryMessages h = history(length);
    return gimbrel::EventTextSize(
        [&](gimbrel::StyledTextWriter& w) { gimbrel::WriteHistoryMessagesEvent(w, h); });
  };
  // Bytes of 0x7f: "127" on a line of its own.
  const std::string probe(1001, '\x7f');
  message.content = probe.data();
  const size_t per_byte = size(1001) - size(1000);
  const uint32_t fits =
      1000 + static_cast<uint32_t>((gimbrel::kMaxEventTextBytes - size(1000)) / per_byte);
  // A pushed message is one level less deep: a tab less per byte.
  auto push_size = [&](uint32_t length) {
    message.length = length;
    return gimbrel::EventTextSize(
        [&](gimbrel::StyledTextWriter& w) { gimbrel::WriteRoomBinaryMessageEvent(w, message); });
  };
  const uint32_t push_fits =
      1000 + static_cast<uint32_t>((gimbrel::kMaxEventTextBytes - push_size(1000)) /
                                   (push_size(1001) - push_size(1000)));
  const std::string bytes(std::max(fits, push_fits) + 1, '\x7f');
  message.content = bytes.data();
  ASSERT_LE(size(fits), gimbrel::kMaxEventTextBytes);
  ASSERT_GT(size(fits + 1), gimbrel::kMaxEventTextBytes);
  ASSERT_LE(push_size(push_fits), gimbrel::kMaxEventTextBytes);
  ASSERT_GT(push_size(push_fits + 1), gimbrel::kMaxEventTextBytes);
  struct Case {
    const char* name;
    int kind;  // 0 history, 1 batch, 2 pushed message
    uint32_t length;
    bool sent;
  } const kCases[] = {
      {"a history that just fits", 0, fits, true},
      {"a history one byte past", 0, fits + 1, false},
      {"a batch one byte past", 1, fits + 1, false},
      {"a pushed message one byte past", 2, push_fits + 1, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const size_t before = host_.events().events().size();
    const size_t logs_before = host_.api().log_lines().size();
    L::PMRoomHistoryBinaryMessages h = history(c.length);
    if (c.kind == 1) {
      L::PMGetRoomBatchHistoryBinaryMsgResp batch;
      batch.traceId = 7;
      batch.groups.append(h);
      engine_->listener()->OnGetRoomBatchHistoryBinaryMsgResp(batch);
    } else if (c.kind == 2) {
      engine_->listener()->OnRoomBinaryMessage(message);
    } else {
      engine_->listener()->OnRoomHistoryBinaryMessages(h);
    }
    const std::vector<zarn_testing::RecordedEvent> events = host_.events().events();
    const std::vector<zarn_testing::RecordedLogLine> logs = host_.api().log_lines();
    ASSERT_EQ(logs_before + (c.sent ? 0 : 1), logs.size());
    if (!c.sent) {
      EXPECT_NE(std::string::npos, logs.back().text.find(" dropped: its text of "))
          << logs.back().text;
    }
    if (c.kind == 2) {
      EXPECT_EQ(before, events.size());
      continue;
    }
    ASSERT_EQ(before + (c.kind == 1 ? 1 : 2), events.size());
    if (c.kind == 1) {
      EXPECT_EQ(ParseJsonText(R"({"code": 100, "info": "history too large for one event",
                                  "traceId": 7, "content": null})"),
                ParseJsonText(events[before].data));
      continue;
    }
    const std::string& text = events[before + 1].data;
    if (c.sent) {
      EXPECT_EQ(ParseJsonText(R"({"code": 0, "msg": "ok"})"), ParseJsonText(events[before].data));
      EXPECT_EQ(size(fits), text.size());
      EXPECT_LE(text.size(), gimbrel::kMaxEventTextBytes);
      size_t lines = 0;
      for (size_t at = text.find("\t127"); at != std::string::npos; at = text.find("\t127", at + 1))
        ++lines;
      EXPECT_EQ(fits, lines);
    } else {
      EXPECT_EQ(ParseJsonText(R"({"code": 100, "msg": "history too large for one event"})"),
                ParseJsonText(events[before].data));
      EXPECT_EQ("null\n", text);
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
