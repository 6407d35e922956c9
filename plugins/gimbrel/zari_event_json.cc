#include "plugins/gimbrel/zari_event_json.h"

namespace gimbrel {
namespace {

Json::Value Int64(int64_t value) {
  return Json::Value(static_cast<Json::Int64>(value));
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
  Json::Value messages(Json::nullValue);
  for (int32_t i = 0; i < group.messages.count; ++i)
    messages.append(BatchMessage(group.messages.items[i]));
  object["content"] = messages;
  return object;
}

}  // namespace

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
  Json::Value list(Json::nullValue);
  for (int32_t i = 0; i < users.count; ++i)
    list.append(UserObject(users.items[i]));
  return list;
}

Json::Value TextList(const jw_chat::PMArray<std::string>& texts) {
  Json::Value list(Json::nullValue);
  for (int32_t i = 0; i < texts.count; ++i)
    list.append(texts.items[i]);
  return list;
}

Json::Value NetStatusEvent(const Listener::PMNetStatusResp& resp) {
  Json::Value object(Json::objectValue);
  object["netStatus"] = resp.netStatus;
  return object;
}

Json::Value LoginEvent(const Listener::PMLoginResp& resp) {
  Json::Value object(Json::objectValue);
  object["code"] = resp.code;
  object["info"] = resp.info;
  object["userInfor"] = UserObject(resp.user);
  return object;
}

Json::Value LogoutEvent(const Listener::PMLogoutNotice& notice) {
  Json::Value object(Json::objectValue);
  object["code"] = notice.code;
  object["info"] = notice.info;
  object["userInfor"] = UserObject(notice.user);
  return object;
}

Json::Value JoinRoomEvent(const Listener::PMJoinRoomResp& resp) {
  Json::Value object(Json::objectValue);
  object["code"] = resp.code;
  object["info"] = resp.info;
  object["roomId"] = resp.roomId;
  object["userInfor"] = UserObject(resp.user);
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
  Json::Value object(Json::objectValue);
  object["code"] = resp.code;
  object["info"] = resp.info;
  object["roomId"] = resp.roomId;
  object["userInfo"] = UserObject(resp.user);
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
  Json::Value object(Json::objectValue);
  object["code"] = notice.code;
  object["msg"] = notice.info;
  return object;
}

Json::Value HistoryAnswerEvent(const Listener::PMRoomHistoryBinaryMessages& messages) {
  Json::Value object(Json::objectValue);
  object["code"] = messages.code;
  object["msg"] = messages.info;
  return object;
}

Json::Value HistoryMessagesEvent(const Listener::PMRoomHistoryBinaryMessages& messages) {
  Json::Value list(Json::nullValue);
  for (int32_t i = 0; i < messages.messages.count; ++i)
    list.append(HistoryMessage(messages.messages.items[i]));
  return list;
}

Json::Value BatchHistoryEvent(const Listener::PMGetRoomBatchHistoryBinaryMsgResp& resp) {
  Json::Value object(Json::objectValue);
  object["code"] = resp.code;
  object["info"] = resp.info;
  object["traceId"] = Int64(resp.traceId);
  Json::Value groups(Json::nullValue);
  for (int32_t i = 0; i < resp.groups.count; ++i)
    groups.append(BatchGroup(resp.groups.items[i]));
  object["content"] = groups;
  return object;
}

}  // namespace gimbrel
