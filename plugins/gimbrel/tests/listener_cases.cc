/*
 * Builds a table of expected translations: on one side a call to a chat listener callback, on the
 * other the JSON events, the record and the log text that the call should give. Two helpers fill
 * in the user and binary message payloads that many cases share. Building the table delivers
 * nothing. A caller walks the cases, runs each one's function on a listener of its own and
 * compares what came out with the rest of the entry. The functions share no state, because each
 * creates its payload when it runs, and those that need raw bytes carry their own copy.
 */
#include "plugins/gimbrel/tests/listener_cases.h"

#include <climits>
#include <map>

namespace gimbrel_test {

// Takes the nickname first and the id second. Both are plain strings, so swapped arguments would
// still compile and only show up as a mismatch in the expected JSON.
jw_chat::PMIdEntity User(const char* nickname, const char* id) {
  jw_chat::PMIdEntity user;
  user.nickname = nickname;
  user.jwId = id;
  return user;
}

// Content is set from the string's own buffer, so pass a string that lives until the message has
// been delivered. Empty input gives a null content with length 0, which the expected events show
// as null and not as an empty array.
L::PMRoomBinaryMessage BinaryMessage(const std::string& bytes) {
  L::PMRoomBinaryMessage message;
  // The largest and smallest 64-bit values show whether a number keeps its full range on the way
  // to JSON. Passed through a double, 9223372036854775807 would come out as 9223372036854775808.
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

// The header's extern declaration gives this constant external linkage; without it, a const array
// at namespace scope would be private to this source file. The sender appears here only as the id
// u2, without the nickname Bo that the message also carries.
const char kBinaryEvent[] =
    R"({"msgId": -9223372036854775808, "timestamp": 9223372036854775807, "roomId": "A",
        "from": "u2", "dbKey": "db", "keyMsgId": 9, "content": [65, -1]})";

// Each entry lists, in order, the name, the delivering function, the expected events, the record's
// event name, the record's content and the log text. The last three are all plain text, so a value
// in the wrong position still compiles. An empty event list is an expectation too: the callback
// must give no event.
std::vector<ListenerCase> Cases() {
  // Byte 0x41 is 65. Byte 0xFF is 255 unsigned but 255 - 256 = -1 as a signed 8-bit value, so the
  // expected content is [65, -1]. The string is local to this function, so the cases capture it by
  // value; a reference would dangle once the table is returned.
  const std::string bytes("\x41\xFF", 2);
  std::vector<ListenerCase> cases;
  // The event keeps the status as the number 4 under netStatus, while the record has the text "4"
  // under the all-lowercase netstatus. The other records in this table also hold their numbers as
  // text.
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
  // The event nests the user under userInfor, while the record puts nickname and jwid at its top
  // level. The key's spelling is part of the expected output, so keep it as it stands.
  cases.push_back({"login",
                   [](L& l) {
                     L::PMLoginResp p;
                     // The lowest 32-bit value checks the sign: read as unsigned it would come out
                     // as 2147483648 instead of -2147483648.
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
                     // The room is filled in although neither the expected event nor the record
                     // mentions it, so the case also shows that the room list is left out.
                     p.roomIds.append("A");
                     l.OnLogoutNotice(p);
                   },
                   {{"onLogoutNotice",
                     R"({"code": 102, "info": "bye",
                         "userInfor": {"nickname": "Ann", "jwid": "u1"}})"}},
                   "onlogout",
                   R"({"code": "102", "info": "bye", "nickname": "Ann", "jwid": "u1"})",
                   ""});
  // Unlike the login record, this record also carries the room. The code is the highest 32-bit
  // value, the counterpart of the lowest one used for login.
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
  // The user's key is userInfo here, but userInfor in the join answer. This notice has no code,
  // and it expects an event without a record.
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
                     // The map has an entry, so the lack of an event cannot be put down to an
                     // empty payload.
                     p.metaData["k"] = "v";
                     l.OnRoomMetaData(p);
                   },
                   {},
                   "",
                   "",
                   ""});
  // Two different users make the order visible: the expected array lists them as they were
  // appended.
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
  // The code is not set, so the expected 0 is the payload's default. A list without users is
  // expected as null, not as [].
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
  // This answer uses the key userInfo, unlike the login, logout and join events, and it expects no
  // record.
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
  // Several fields change their names on the way out: priority becomes messagePriority, roomId
  // becomes toRoomId and from becomes fromUserInfo. The extremes are the reverse of those in the
  // binary message, so between the two cases both fields meet both ends of the range.
  cases.push_back({"room message",
                   [](L& l) {
                     L::PMRoomChatMessage p;
                     p.timestamp = INT64_MIN;
                     p.msgId = INT64_MAX;
                     p.priority = 2;
                     p.from = User("Bo", "u2");
                     // The quotes inside the text must be escaped in the event's JSON, or the
                     // string would end early and the event would not parse.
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
  // Only the content differs from the event with bytes: it is null, while the ids, the room and
  // the sender are still present.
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
                     // The two message ids differ, so an exchange of msgId and preMsgId would show
                     // in the event.
                     p.msgId = 11;
                     p.preMsgId = 10;
                     // The expected event has no field for this text, so its appearance there
                     // would be a mismatch.
                     p.info = "not read";
                     p.from = User("Ann", "u1");
                     p.toRoomId = "A";
                     // This value is beyond the 32-bit range, whose unsigned maximum is
                     // 4294967295, so a narrowed timestamp would be noticed.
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
  // The info text goes out under the key msg here, and the rooms become an array of ids in the
  // order they were appended.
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
  // An untouched payload still gives a complete event: numbers are 0, texts are empty and the
  // missing rooms are null.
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
  // One payload, two sets of names: the event has code and msg, while the record has result, as
  // text, and content.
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
  // One callback gives two events, and their order matters: first the answer with code and msg,
  // then the messages as a bare array. The array's first element is built from the single
  // message's expected event, so a change to that text changes both cases.
  cases.push_back({"binary history",
                   [bytes](L& l) {
                     L::PMRoomHistoryBinaryMessages p;
                     p.code = 0;
                     p.info = "two";
                     p.messages.append(BinaryMessage(bytes));
                     // A temporary string is fine here only because empty input leaves content
                     // null. The buffer of a non-empty temporary would be gone before the delivery
                     // on the next line.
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
  // Both events are expected even with a non-zero code and no messages; the second then has the
  // bare JSON text null as its data.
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
  // Messages inside a batch have a different form from single ones: the sender is split into
  // from_nickname and from_jwid instead of one from field.
  cases.push_back({"batch history",
                   [bytes](L& l) {
                     L::PMGetRoomBatchHistoryBinaryMsgResp p;
                     p.code = 0;
                     p.info = "batch";
                     p.traceId = INT64_MAX;
                     L::PMRoomHistoryBinaryMessages group;
                     // The group's code, info and trace id differ from those of the outer answer,
                     // so values taken from the wrong level would show.
                     group.code = 1;
                     group.info = "g";
                     group.order = true;
                     group.dbKey = "db";
                     group.traceId = -1;
                     group.messages.append(BinaryMessage(bytes));
                     p.groups.append(group);
                     // A default group after a filled one must still give its own element, with
                     // order false and content null, and must not take over values from the group
                     // before it.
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
  // From here to the end of the table no case expects an event, a record or a log text. These
  // entries still matter, as they would catch a callback that starts to send something.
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
  // Not the same callback as in the user list case above: that one gives onRecvRoomUserList, this
  // one gives nothing.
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
                     // One default result keeps the map from being empty, so the callback is seen
                     // to stay silent even when there is something to report.
                     results["http://x"] = L::PMCDNQulityTestResult();
                     l.OnCDNQulityTestResult(results);
                   },
                   {},
                   "",
                   "",
                   ""});
  return cases;
}

}  // namespace gimbrel_test
