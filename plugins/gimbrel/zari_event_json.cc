/*
 * Writes chat client payloads as JSON text, field by field, through a StyledTextWriter. EventText
 * runs the same writer function twice, first against a counter and then against a string of the
 * size found, so a writer function must give the same output each time and have no side effects.
 * The templates and helpers at the top hold the shapes that several events share. Nothing here
 * sorts keys: their ascending order is simply the order of the calls, and a new field has to be
 * inserted at its sorted place.
 */
#include "plugins/gimbrel/zari_event_json.h"

namespace gimbrel {
namespace {

// The items of |items| each written by |element|, one object each; null when
// there are none, as the pages expect.
template <typename Item, typename Element>
void ListOf(StyledTextWriter& w, const jw_chat::PMArray<Item>& items, Element element) {
  // A negative count is treated like an empty list. For each item |element| must write exactly one
  // value, since the array's brackets are all that is added here.
  if (items.count <= 0) {
    w.Null();
    return;
  }
  w.BeginArray();
  for (int32_t i = 0; i < items.count; ++i)
    element(w, items.items[i]);
  w.EndArray();
}

// The answers that carry only a code and its text, the text under "msg".
template <typename Answer>
void CodeAndMessage(StyledTextWriter& w, const Answer& answer) {
  w.BeginObject();
  w.Key("code");
  w.Int(answer.code);
  w.Key("msg");
  w.Text(answer.info);
  w.EndObject();
}

// One message of a pushed message or of a history notice.
void WriteMessage(StyledTextWriter& w, const Listener::PMRoomBinaryMessage& message) {
  // The content goes out as a list of numbers, one per byte, and its length comes from the
  // payload, so zero bytes inside it do not end it.
  w.BeginObject();
  w.Key("content");
  w.ByteList(message.content, message.length);
  w.Key("dbKey");
  w.Text(message.dbKey);
  // Only the sender's id is written in this form; the nickname appears in the batch form alone,
  // under a key of its own.
  w.Key("from");
  w.Text(message.from.jwId);
  w.Key("keyMsgId");
  w.Int(message.keyMsgId);
  w.Key("msgId");
  w.Int(message.msgId);
  w.Key("roomId");
  w.Text(message.roomId);
  w.Key("timestamp");
  w.Int(message.timestamp);
  w.EndObject();
}

// One message of a per-key batch result.
void WriteBatchMessage(StyledTextWriter& w, const Listener::PMRoomBinaryMessage& message) {
  // Differs from WriteMessage in its sender keys, "from_jwid" and "from_nickname" in place of
  // "from". Merging the two would change the keys that one of the events shows to the page.
  w.BeginObject();
  w.Key("content");
  w.ByteList(message.content, message.length);
  w.Key("dbKey");
  w.Text(message.dbKey);
  w.Key("from_jwid");
  w.Text(message.from.jwId);
  w.Key("from_nickname");
  w.Text(message.from.nickname);
  w.Key("keyMsgId");
  w.Int(message.keyMsgId);
  w.Key("msgId");
  w.Int(message.msgId);
  w.Key("roomId");
  w.Text(message.roomId);
  w.Key("timestamp");
  w.Int(message.timestamp);
  w.EndObject();
}

// The payload type is the one a single history answer uses, but here code, messages and text share
// one object. Each group has its own code beside that of the whole answer.
void WriteBatchGroup(StyledTextWriter& w, const Listener::PMRoomHistoryBinaryMessages& group) {
  w.BeginObject();
  w.Key("code");
  w.Int(group.code);
  w.Key("content");
  ListOf(w, group.messages, WriteBatchMessage);
  w.Key("dbKey");
  w.Text(group.dbKey);
  w.Key("info");
  w.Text(group.info);
  w.Key("order");
  w.Bool(group.order);
  w.Key("traceId");
  w.Int(group.traceId);
  w.EndObject();
}

// The answers about one user: its code, text, the user under |user_key| and
// the room when there is one.
template <typename Answer>
void CodeInfoUser(StyledTextWriter& w,
                  const Answer& answer,
                  const std::string* room_id,
                  const char* user_key) {
  // |user_key| differs by event: "userInfor" for login, logout and the join answer, "userInfo" for
  // leaving a room. Either sorts after "roomId"; a key that sorts earlier would break the order. A
  // null |room_id| leaves the key out altogether, rather than writing null.
  w.BeginObject();
  w.Key("code");
  w.Int(answer.code);
  w.Key("info");
  w.Text(answer.info);
  if (room_id) {
    w.Key("roomId");
    w.Text(*room_id);
  }
  w.Key(user_key);
  WriteUser(w, answer.user);
  w.EndObject();
}

}  // namespace

size_t EventTextSize(const EventWriter& write) {
  // Without a target string the writer only counts. Finish belongs to the count, as it does in
  // EventText; leaving it out of one of them would make the reserved size differ from the text.
  StyledTextWriter counter(nullptr);
  write(counter);
  counter.Finish();
  return counter.size();
}

std::string EventText(const EventWriter& write) {
  std::string text;
  // Reserving first spares the string from growing step by step, which for a large history would
  // mean copying the text and holding two buffers at once.
  text.reserve(EventTextSize(write));
  StyledTextWriter writer(&text);
  write(writer);
  writer.Finish();
  return text;
}

// Also serves as the |element| of ListOf for user lists, so its parameters must stay a writer and
// one item.
void WriteUser(StyledTextWriter& w, const jw_chat::PMIdEntity& user) {
  w.BeginObject();
  w.Key("jwid");
  w.Text(user.jwId);
  w.Key("nickname");
  w.Text(user.nickname);
  w.EndObject();
}

// ZariExtensionEngine::ReportEvent reads "netStatus" back from this text, so the key must change
// in both places or in neither.
void WriteNetStatusEvent(StyledTextWriter& w, const Listener::PMNetStatusResp& resp) {
  w.BeginObject();
  w.Key("netStatus");
  w.Int(resp.netStatus);
  w.EndObject();
}

void WriteLoginEvent(StyledTextWriter& w, const Listener::PMLoginResp& resp) {
  CodeInfoUser(w, resp, nullptr, "userInfor");
}

void WriteLogoutEvent(StyledTextWriter& w, const Listener::PMLogoutNotice& notice) {
  CodeInfoUser(w, notice, nullptr, "userInfor");
}

void WriteJoinRoomEvent(StyledTextWriter& w, const Listener::PMJoinRoomResp& resp) {
  CodeInfoUser(w, resp, &resp.roomId, "userInfor");
}

// A notice has no code, and its user stands under "userInfo", while the answer to joining uses
// "userInfor".
void WriteJoinRoomNoticeEvent(StyledTextWriter& w, const Listener::PMJoinRoomNotice& notice) {
  w.BeginObject();
  w.Key("info");
  w.Text(notice.info);
  w.Key("roomId");
  w.Text(notice.roomId);
  w.Key("userInfo");
  WriteUser(w, notice.user);
  w.EndObject();
}

void WriteRoomUserListEvent(StyledTextWriter& w, const Listener::PMRoomUserList& list) {
  w.BeginObject();
  w.Key("code");
  w.Int(list.code);
  w.Key("roomId");
  w.Text(list.roomId);
  w.Key("userList");
  ListOf(w, list.users, WriteUser);
  w.EndObject();
}

void WriteLeaveRoomEvent(StyledTextWriter& w, const Listener::PMLeaveRoomResp& resp) {
  CodeInfoUser(w, resp, &resp.roomId, "userInfo");
}

void WriteRoomMessageEvent(StyledTextWriter& w, const Listener::PMRoomChatMessage& message) {
  w.BeginObject();
  w.Key("content");
  w.Text(message.content);
  w.Key("fromUserInfo");
  WriteUser(w, message.from);
  w.Key("messagePriority");
  w.Int(message.priority);
  w.Key("msgId");
  w.Int(message.msgId);
  w.Key("timestamp");
  w.Int(message.timestamp);
  w.Key("toRoomId");
  w.Text(message.roomId);
  w.EndObject();
}

void WriteRoomBinaryMessageEvent(StyledTextWriter& w,
                                 const Listener::PMRoomBinaryMessage& message) {
  WriteMessage(w, message);
}

void WriteSendRoomMessageEvent(StyledTextWriter& w, const Listener::PMSendRoomMessageResp& resp) {
  w.BeginObject();
  w.Key("code");
  w.Int(resp.code);
  w.Key("fromUserInfo");
  WriteUser(w, resp.from);
  w.Key("msgId");
  w.Int(resp.msgId);
  w.Key("preMsgId");
  w.Int(resp.preMsgId);
  w.Key("timestamp");
  w.Int(resp.timestamp);
  w.Key("toRoomId");
  w.Text(resp.toRoomId);
  w.EndObject();
}

void WriteSendRoomBinaryMessageEvent(StyledTextWriter& w,
                                     const Listener::PMSendRoomBinaryMessageResp& resp) {
  w.BeginObject();
  w.Key("code");
  w.Int(resp.code);
  w.Key("dbKey");
  w.Text(resp.dbKey);
  w.Key("keyMsgId");
  w.Int(resp.keyMsgId);
  w.Key("msg");
  w.Text(resp.info);
  w.Key("msgId");
  w.Int(resp.msgId);
  w.Key("roomIds");
  // The room ids go through TextList rather than ListOf, so ListOf's null for an empty list is not
  // what decides the form here.
  w.TextList(resp.roomIds.items, resp.roomIds.count);
  w.Key("timestamp");
  w.Int(resp.timestamp);
  w.EndObject();
}

void WriteKickoutEvent(StyledTextWriter& w, const Listener::PMKickoutNotice& notice) {
  CodeAndMessage(w, notice);
}

void WriteHistoryAnswerEvent(StyledTextWriter& w,
                             const Listener::PMRoomHistoryBinaryMessages& messages) {
  CodeAndMessage(w, messages);
}

// The root is the array itself, so a content byte sits three tabs deep here, well inside the size
// estimate made for batch answers.
void WriteHistoryMessagesEvent(StyledTextWriter& w,
                               const Listener::PMRoomHistoryBinaryMessages& messages) {
  ListOf(w, messages.messages, WriteMessage);
}

void WriteBatchHistoryEvent(StyledTextWriter& w,
                            const Listener::PMGetRoomBatchHistoryBinaryMsgResp& resp) {
  w.BeginObject();
  w.Key("code");
  w.Int(resp.code);
  w.Key("content");
  // Nesting counts towards kStyledBytesPerHistoryByte: groups stand at two tabs, their fields at
  // three, messages at four, message fields at five and content bytes at six. One more level would
  // make a byte's line up to 13 characters, 13 * 3 / 4 = 9.75 per counted byte, which is over the
  // 9 allowed for.
  ListOf(w, resp.groups, WriteBatchGroup);
  w.Key("info");
  w.Text(resp.info);
  w.Key("traceId");
  w.Int(resp.traceId);
  w.EndObject();
}

void WriteTooLargeHistoryAnswerEvent(StyledTextWriter& w) {
  w.BeginObject();
  w.Key("code");
  w.Int(kEventTooLargeCode);
  w.Key("msg");
  w.Text(kEventTooLargeText);
  w.EndObject();
}

// Of the payload only traceId is kept. A null "content" also stands for an answer without groups,
// so it is the code that tells the two apart.
void WriteTooLargeBatchHistoryEvent(StyledTextWriter& w,
                                    const Listener::PMGetRoomBatchHistoryBinaryMsgResp& resp) {
  w.BeginObject();
  w.Key("code");
  w.Int(kEventTooLargeCode);
  w.Key("content");
  w.Null();
  w.Key("info");
  w.Text(kEventTooLargeText);
  w.Key("traceId");
  w.Int(resp.traceId);
  w.EndObject();
}

}  // namespace gimbrel
