// The page events' JSON objects, built key by key from the chat SDK's
// payloads while the callback runs; nothing keeps a pointer into a payload.
#ifndef PLUGINS_GIMBREL_ZARI_EVENT_JSON_H_
#define PLUGINS_GIMBREL_ZARI_EVENT_JSON_H_

#include <json/value.h>

#include <cstddef>
#include <cstdint>

#include "jw_chat/PMChatClient.h"

namespace gimbrel {

using Listener = jw_chat::PMChatClientListener;

// The longest event text one history answer may become. Each message byte
// becomes a line of up to 21 characters in the styled text, and the event is
// built as a JSON tree of several times that size, copied to the host and
// parsed by the page: 16 MiB (some 700 KiB of message bytes) holds any
// history a class page shows and keeps one answer from growing the process
// by hundreds of MiB.
constexpr size_t kMaxEventTextBytes = 16u << 20;
// What a history answer past that bound gives the page instead of its
// messages: the SDK's result for an answer over its bounds (CodeErrUnknown).
constexpr int32_t kEventTooLargeCode = 100;
constexpr char kEventTooLargeText[] = "history too large for one event";

// At least the length of the styled text of the messages' event elements
// (every key and value, escapes and indentation at their largest), counted
// before anything is built.
size_t HistoryEventTextBound(const jw_chat::PMArray<Listener::PMRoomBinaryMessage>& messages);

// {"nickname", "jwid"}.
Json::Value UserObject(const jw_chat::PMIdEntity& user);
// One signed byte (-128 … 127) per element; null when there is none.
Json::Value ByteList(const char* bytes, uint32_t length);
// Arrays that would be empty are null.
Json::Value UserList(const jw_chat::PMArray<jw_chat::PMIdEntity>& users);
Json::Value TextList(const jw_chat::PMArray<std::string>& texts);

Json::Value NetStatusEvent(const Listener::PMNetStatusResp& resp);
Json::Value LoginEvent(const Listener::PMLoginResp& resp);
Json::Value LogoutEvent(const Listener::PMLogoutNotice& notice);
Json::Value JoinRoomEvent(const Listener::PMJoinRoomResp& resp);
Json::Value JoinRoomNoticeEvent(const Listener::PMJoinRoomNotice& notice);
Json::Value RoomUserListEvent(const Listener::PMRoomUserList& list);
Json::Value LeaveRoomEvent(const Listener::PMLeaveRoomResp& resp);
Json::Value RoomMessageEvent(const Listener::PMRoomChatMessage& message);
Json::Value RoomBinaryMessageEvent(const Listener::PMRoomBinaryMessage& message);
Json::Value SendRoomMessageEvent(const Listener::PMSendRoomMessageResp& resp);
Json::Value SendRoomBinaryMessageEvent(const Listener::PMSendRoomBinaryMessageResp& resp);
Json::Value KickoutEvent(const Listener::PMKickoutNotice& notice);
// The two events of one history answer: {"code", "msg"}, then the bare array
// of its messages (null when it holds none).
Json::Value HistoryAnswerEvent(const Listener::PMRoomHistoryBinaryMessages& messages);
Json::Value HistoryMessagesEvent(const Listener::PMRoomHistoryBinaryMessages& messages);
Json::Value BatchHistoryEvent(const Listener::PMGetRoomBatchHistoryBinaryMsgResp& resp);
// The same events of an answer whose text would pass kMaxEventTextBytes: the
// answer's code and text replaced by kEventTooLargeCode and its text, and no
// messages.
Json::Value TooLargeHistoryAnswerEvent();
Json::Value TooLargeBatchHistoryEvent(const Listener::PMGetRoomBatchHistoryBinaryMsgResp& resp);
size_t BatchHistoryEventTextBound(const Listener::PMGetRoomBatchHistoryBinaryMsgResp& resp);

}  // namespace gimbrel

#endif  // PLUGINS_GIMBREL_ZARI_EVENT_JSON_H_
