// The page events' JSON texts, written straight from the chat SDK's payloads
// while the callback runs; nothing keeps a pointer into a payload, and no JSON
// tree is built. Each writer writes one event's data in the styled form; the
// keys of an object come in ascending order, as the styled writer puts them.
#ifndef PLUGINS_GIMBREL_ZARI_EVENT_JSON_H_
#define PLUGINS_GIMBREL_ZARI_EVENT_JSON_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "jw_chat/PMChatClient.h"
#include "jw_chat/PMLimits.h"
#include "plugins/gimbrel/styled_text_writer.h"

namespace gimbrel {

using Listener = jw_chat::PMChatClientListener;

// Most characters of event text per byte of memory the chat SDK counts for a
// history: a content byte travels as 4/3 of a byte of Base64 text and becomes
// a line of its own of up to twelve characters (a line break, six tabs in a
// batch answer, "-128" and a comma), nine per counted byte; a text byte
// becomes six at most ("\u00XX"), and the keys and numbers of a message stay
// under the memory its struct is counted for.
constexpr size_t kStyledBytesPerHistoryByte = 9;
// The longest text one event may have. Sized from the SDK's own history bound,
// so that every history the SDK accepts reaches the page whole (1 MiB covers
// the outer object); it is the bound of every other event too: a pushed
// message or a user list past it is dropped with one log line, before any of
// its text is made. It stays below what the host carries from an extension
// child in one message (256 MiB).
constexpr size_t kMaxEventTextBytes =
    kStyledBytesPerHistoryByte * jw_chat::kMaxHistoryBytes + (1u << 20);
// What a history answer past that bound gives the page instead of its
// messages: the SDK's result for an answer over its bounds (CodeErrUnknown).
constexpr int32_t kEventTooLargeCode = 100;
constexpr char kEventTooLargeText[] = "history too large for one event";

using EventWriter = std::function<void(StyledTextWriter&)>;

// The length of the text |write| makes, with its final line break; nothing is
// built.
size_t EventTextSize(const EventWriter& write);
// The text |write| makes, built in one piece of its exact size.
std::string EventText(const EventWriter& write);

void WriteUser(StyledTextWriter& w, const jw_chat::PMIdEntity& user);

void WriteNetStatusEvent(StyledTextWriter& w, const Listener::PMNetStatusResp& resp);
void WriteLoginEvent(StyledTextWriter& w, const Listener::PMLoginResp& resp);
void WriteLogoutEvent(StyledTextWriter& w, const Listener::PMLogoutNotice& notice);
void WriteJoinRoomEvent(StyledTextWriter& w, const Listener::PMJoinRoomResp& resp);
void WriteJoinRoomNoticeEvent(StyledTextWriter& w, const Listener::PMJoinRoomNotice& notice);
void WriteRoomUserListEvent(StyledTextWriter& w, const Listener::PMRoomUserList& list);
void WriteLeaveRoomEvent(StyledTextWriter& w, const Listener::PMLeaveRoomResp& resp);
void WriteRoomMessageEvent(StyledTextWriter& w, const Listener::PMRoomChatMessage& message);
void WriteRoomBinaryMessageEvent(StyledTextWriter& w,
                                 const Listener::PMRoomBinaryMessage& message);
void WriteSendRoomMessageEvent(StyledTextWriter& w, const Listener::PMSendRoomMessageResp& resp);
void WriteSendRoomBinaryMessageEvent(StyledTextWriter& w,
                                     const Listener::PMSendRoomBinaryMessageResp& resp);
void WriteKickoutEvent(StyledTextWriter& w, const Listener::PMKickoutNotice& notice);
// The two events of one history answer: {"code", "msg"}, then the bare array
// of its messages (null when it holds none).
void WriteHistoryAnswerEvent(StyledTextWriter& w,
                             const Listener::PMRoomHistoryBinaryMessages& messages);
void WriteHistoryMessagesEvent(StyledTextWriter& w,
                               const Listener::PMRoomHistoryBinaryMessages& messages);
void WriteBatchHistoryEvent(StyledTextWriter& w,
                            const Listener::PMGetRoomBatchHistoryBinaryMsgResp& resp);
// The same events of an answer whose text would pass kMaxEventTextBytes: the
// answer's code and text replaced by kEventTooLargeCode and its text, and no
// messages.
void WriteTooLargeHistoryAnswerEvent(StyledTextWriter& w);
void WriteTooLargeBatchHistoryEvent(StyledTextWriter& w,
                                    const Listener::PMGetRoomBatchHistoryBinaryMsgResp& resp);

}  // namespace gimbrel

#endif  // PLUGINS_GIMBREL_ZARI_EVENT_JSON_H_
