#include "plugins/gimbrel/zari_event_json.h"

namespace gimbrel {
namespace {

// Most characters one content byte takes in the styled text: a line of its
// own, five levels deep in a batch answer ("-128," and a line end after 15
// spaces of indentation is 21).
constexpr size_t kStyledBytesPerContentByte = 24;
// A text character written as "\u00XX" at worst.
constexpr size_t kStyledBytesPerTextByte = 6;
// Every key, number, brace and indentation of one message element, with room
// to spare: the keys are under 100 characters, the numbers under 21 each.
constexpr size_t kStyledBytesPerMessage = 512;

Json::Value Int64(int64_t value) {
  return Json::Value(static_cast<Json::Int64>(value));
}

// The items of |items| each made a value by |element|; null when there are
// none, as the pages expect.
template <typename Item, typename Element>
Json::Value ListOf(const jw_chat::PMArray<Item>& items, Element element) {
  Json::Value list(Json::nullValue);
  for (int32_t i = 0; i < items.count; ++i)
    list.append(element(items.items[i]));
  return list;
}

// The answers that carry only a code and its text, the text under "msg".
template <typename Answer>
Json::Value CodeAndMessage(const Answer& answer) {
  Json::Value object(Json::objectValue);
  object["code"] = answer.code;
  object["msg"] = answer.info;
  return object;
}

// The answers about one user: its code, text and user under |user_key|.
template <typename Answer>
Json::Value CodeInfoAndUser(const Answer& answer, const char* user_key) {
  Json::Value object(Json::objectValue);
  object["code"] = answer.code;
  object["info"] = answer.info;
  object[user_key] = UserObject(answer.user);
  return object;
}

// One element of the history notice.
Json::Value HistoryMessage(const Listener::PMRoomBinaryMessage& message) {
  Json::Value object(Json::objectValue);
  object["msgId"] = Int64(message.msgId);
  object["timestamp"] = Int64(message.timestamp);
  object["roomId"] = message.roomId;
  object["from"] = message.from.jwId;
  object["dbKey"] = message.dbKey;
  object["keyMsgId"] = Int64(message.keyMsgId);
  object["content"] = ByteList(message.content, message.length);
  return object;
}

// One message of a per-key batch result.
Json::Value BatchMessage(const Listener::PMRoomBinaryMessage& message) {
  Json::Value object(Json::objectValue);
  object["timestamp"] = Int64(message.timestamp);
  object["roomId"] = message.roomId;
  object["from_nickname"] = message.from.nickname;
  object["from_jwid"] = message.from.jwId;
  object["dbKey"] = message.dbKey;
  object["msgId"] = Int64(message.msgId);
  object["keyMsgId"] = Int64(message.keyMsgId);
  object["content"] = ByteList(message.content, message.length);
  return object;
}

Json::Value BatchGroup(const Listener::PMRoomHistoryBinaryMessages& group) {
  Json::Value object(Json::objectValue);
  object["code"] = group.code;
  object["info"] = group.info;
  object["order"] = group.order;
  object["dbKey"] = group.dbKey;
  object["traceId"] = Int64(group.traceId);
  object["content"] = ListOf(group.messages, BatchMessage);
  return object;
}

}  // namespace

size_t HistoryEventTextBound(const jw_chat::PMArray<Listener::PMRoomBinaryMessage>& messages) {
  size_t bound = kStyledBytesPerMessage;
  for (int32_t i = 0; i < messages.count; ++i) {
    const Listener::PMRoomBinaryMessage& m = messages.items[i];
    bound += kStyledBytesPerMessage +
             kStyledBytesPerTextByte *
                 (m.roomId.size() + m.from.nickname.size() + m.from.jwId.size() + m.dbKey.size()) +
             kStyledBytesPerContentByte * m.length;
  }
  return bound;
}

size_t BatchHistoryEventTextBound(const Listener::PMGetRoomBatchHistoryBinaryMsgResp& resp) {
  size_t bound = kStyledBytesPerMessage + kStyledBytesPerTextByte * resp.info.size();
  for (int32_t i = 0; i < resp.groups.count; ++i) {
    const Listener::PMRoomHistoryBinaryMessages& group = resp.groups.items[i];
    bound += kStyledBytesPerTextByte * (group.info.size() + group.dbKey.size()) +
             HistoryEventTextBound(group.messages);
  }
  return bound;
}

Json::Value UserObject(const jw_chat::PMIdEntity& user) {
  Json::Value object(Json::objectValue);
  object["nickname"] = user.nickname;
  object["jwid"] = user.jwId;
  return object;
}

Json::Value ByteList(const char* bytes, uint32_t length) {
  if (!bytes || length == 0)
    return Json::Value(Json::nullValue);
  Json::Value list(Json::arrayValue);
  list.resize(length);
  for (uint32_t i = 0; i < length; ++i)
    list[i] = static_cast<int>(static_cast<signed char>(bytes[i]));
  return list;
}

Json::Value UserList(const jw_chat::PMArray<jw_chat::PMIdEntity>& users) {
  return ListOf(users, UserObject);
}

Json::Value TextList(const jw_chat::PMArray<std::string>& texts) {
  return ListOf(texts, [](const std::string& text) { return Json::Value(text); });
}

Json::Value NetStatusEvent(const Listener::PMNetStatusResp& resp) {
  Json::Value object(Json::objectValue);
  object["netStatus"] = resp.netStatus;
  return object;
}

Json::Value LoginEvent(const Listener::PMLoginResp& resp) {
  return CodeInfoAndUser(resp, "userInfor");
}

Json::Value LogoutEvent(const Listener::PMLogoutNotice& notice) {
  return CodeInfoAndUser(notice, "userInfor");
}

Json::Value JoinRoomEvent(const Listener::PMJoinRoomResp& resp) {
  Json::Value object = CodeInfoAndUser(resp, "userInfor");
  object["roomId"] = resp.roomId;
  return object;
}

Json::Value JoinRoomNoticeEvent(const Listener::PMJoinRoomNotice& notice) {
  Json::Value object(Json::objectValue);
  object["info"] = notice.info;
  object["roomId"] = notice.roomId;
  object["userInfo"] = UserObject(notice.user);
  return object;
}

Json::Value RoomUserListEvent(const Listener::PMRoomUserList& list) {
  Json::Value object(Json::objectValue);
  object["code"] = list.code;
  object["userList"] = UserList(list.users);
  object["roomId"] = list.roomId;
  return object;
}

Json::Value LeaveRoomEvent(const Listener::PMLeaveRoomResp& resp) {
  Json::Value object = CodeInfoAndUser(resp, "userInfo");
  object["roomId"] = resp.roomId;
  return object;
}

Json::Value RoomMessageEvent(const Listener::PMRoomChatMessage& message) {
  Json::Value object(Json::objectValue);
  object["messagePriority"] = message.priority;
  object["timestamp"] = Int64(message.timestamp);
  object["msgId"] = Int64(message.msgId);
  object["content"] = message.content;
  object["toRoomId"] = message.roomId;
  object["fromUserInfo"] = UserObject(message.from);
  return object;
}

Json::Value RoomBinaryMessageEvent(const Listener::PMRoomBinaryMessage& message) {
  return HistoryMessage(message);
}

Json::Value SendRoomMessageEvent(const Listener::PMSendRoomMessageResp& resp) {
  Json::Value object(Json::objectValue);
  object["code"] = resp.code;
  object["toRoomId"] = resp.toRoomId;
  object["preMsgId"] = Int64(resp.preMsgId);
  object["msgId"] = Int64(resp.msgId);
  object["timestamp"] = Int64(resp.timestamp);
  object["fromUserInfo"] = UserObject(resp.from);
  return object;
}

Json::Value SendRoomBinaryMessageEvent(const Listener::PMSendRoomBinaryMessageResp& resp) {
  Json::Value object(Json::objectValue);
  object["code"] = resp.code;
  object["msgId"] = Int64(resp.msgId);
  object["keyMsgId"] = Int64(resp.keyMsgId);
  object["dbKey"] = resp.dbKey;
  object["msg"] = resp.info;
  object["roomIds"] = TextList(resp.roomIds);
  object["timestamp"] = Int64(resp.timestamp);
  return object;
}

Json::Value KickoutEvent(const Listener::PMKickoutNotice& notice) {
  return CodeAndMessage(notice);
}

Json::Value HistoryAnswerEvent(const Listener::PMRoomHistoryBinaryMessages& messages) {
  return CodeAndMessage(messages);
}

Json::Value HistoryMessagesEvent(const Listener::PMRoomHistoryBinaryMessages& messages) {
  return ListOf(messages.messages, HistoryMessage);
}

Json::Value BatchHistoryEvent(const Listener::PMGetRoomBatchHistoryBinaryMsgResp& resp) {
  Json::Value object(Json::objectValue);
  object["code"] = resp.code;
  object["info"] = resp.info;
  object["traceId"] = Int64(resp.traceId);
  object["content"] = ListOf(resp.groups, BatchGroup);
  return object;
}

Json::Value TooLargeHistoryAnswerEvent() {
  Json::Value object(Json::objectValue);
  object["code"] = kEventTooLargeCode;
  object["msg"] = kEventTooLargeText;
  return object;
}

Json::Value TooLargeBatchHistoryEvent(const Listener::PMGetRoomBatchHistoryBinaryMsgResp& resp) {
  Json::Value object(Json::objectValue);
  object["code"] = kEventTooLargeCode;
  object["info"] = kEventTooLargeText;
  object["traceId"] = Int64(resp.traceId);
  object["content"] = Json::Value(Json::nullValue);
  return object;
}

}  // namespace gimbrel
