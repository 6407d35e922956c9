// The notice handlers of the push dispatcher: each decodes its pushed body and
// measures it against the notice bounds (DecodeNotice, task/CGITask.h),
// updates the engine, acknowledges when asked, and queues its items.
#include <json/json.h>

#include <climits>
#include <vector>
#include <utility>

#include "ChatUtils.h"
#include "JWTaskCallBack.h"
#include "JWTaskItems.h"
#include "NetworkService.h"
#include "ZariWrapper.h"
#include "ZedaZUVConfig.h"
#include "jw_chat/PMLimits.h"
#include "longlink/auto_buffer.h"
#include "longlink/frame_limits.h"
#include "platform/base/base64.h"
#include "longlink/kit_log.h"
#include "proto/ChatV2ProNotice.h"
#include "task/CGITask.h"
#include "task/GetLiveStatisticsTask.h"
#include "task/GetRoomBatchHistoryBinMessageTask.h"
#include "task/GetRoomHistoryBinaryMessageTask.h"
#include "task/TaskBase.h"

namespace jw_chat {
namespace {

// Turns pushed frames into callback items on the delivery queue, running on the thread that calls
// OnPush. Apart from OnPing, a handler first decodes its body and gives up if that fails. Room,
// peer and binary messages then either go straight to the PostRecv methods or pass through a
// synchronizer, which calls for order and gap filling before delivery. Room notices change the
// shared room table first and are queued afterwards, while the answers of two-stage requests go to
// their collectors instead of the queue. An item must be complete when it is posted, because the
// delivery thread may run it at once.
constexpr char kParseError[] = "parse data error";
constexpr char kParseErrorBang[] = "parse data error!";
constexpr char kParserErrorBang[] = "parser data error!";

JwIdEntity ToEntity(const ChatV2Pro::IdEntity& wire) {
  JwIdEntity entity;
  entity.nickname = wire.nickname;
  entity.jwId = wire.jwId;
  return entity;
}

// Returns a copy read from the current profile. A message that waited in a synchronizer is
// therefore compared with the nickname in force when it is released, not when it arrived.
std::string OwnNickname() {
  return ZariWrapper::GetInstance()->Profile().GetLiveInfo().nickname;
}

// What a message's callback item holds on the delivery queue.
template <typename M>
size_t MessageBytes(const M& msg) {
  // The fixed struct size plus the characters of its main strings. Binary content is counted in
  // its Base64 form, so 4000 characters weigh 4000 here although they decode to about 3000 bytes.
  return sizeof(msg) + msg.content.size() + msg.roomId.size() + msg.from.nickname.size() +
         msg.from.jwId.size();
}

// The setting is atomic and may change between two calls. A caller that needs one answer for
// several steps keeps it in a local, as PassOn does.
bool PullEnabled() {
  return g_zedaZUVConfig.msg_pull_enable.load();
}

// A pushed binary message arrives in one frame, whose body is at most
// kMaxFrameBodyLength bytes of Base64 text and more: what it decodes to is
// within what a peer may send, so the frame bound is the only one it needs.
static_assert(base_chat::kMaxFrameBodyLength / 4 * 3 <= kMaxBinaryMessageLength,
              "a pushed binary message could carry more than a peer may send");

// A join or join-info notice's count for its room; a room the table leaves
// out (full, or an id past kMaxNoticeRoomIdLength, which the line does not
// repeat) is logged.
void UpdateCountOfNotice(const std::string& roomId, int32_t count, bool absolute) {
  // With `absolute` false the count is a change to the room's number, with true it replaces it: a
  // join passes 1 and false, a join-info notice passes its total and true.
  if (!ZariWrapper::GetInstance()->Rooms().UpdateUserCount(roomId, count, absolute))
    ZLOG_ERROR("room of a notice not entered: room table full, or an id of %_ bytes",
               roomId.size());
}

// These overloads, and the ToDelivery ones below, let the PassOn template pick the route by
// message type at compile time. A new message type needs one of each.
void ToSynchronizer(const ChatV2Pro::RecvRoomMessage& msg) {
  ZariWrapper::GetInstance()->Sync().OnRecvRoomMessage(msg);
}
void ToSynchronizer(const ChatV2Pro::RecvPeerMessage& msg) {
  ZariWrapper::GetInstance()->Sync().OnRecvPeerMessage(msg);
}
void ToSynchronizer(const ChatV2Pro::RecvRoomBinMessage& msg) {
  ZariWrapper::GetInstance()->Sync().OnRecvRoomBinaryMessage(msg);
}
void ToDelivery(JWTaskCallBack& delivery, const ChatV2Pro::RecvRoomMessage& msg) {
  delivery.PostRecvRoomMessage(msg);
}
void ToDelivery(JWTaskCallBack& delivery, const ChatV2Pro::RecvPeerMessage& msg) {
  delivery.PostRecvPeerMessage(msg);
}
void ToDelivery(JWTaskCallBack& delivery, const ChatV2Pro::RecvRoomBinMessage& msg) {
  delivery.PostRecvRoomBinaryMessage(msg);
}

// The messages of a recovery or a missing-message notice, in order: through
// their stream's synchronizer while pulling is on, else straight to delivery.
// Only a synchronizer asks for missing messages, and only while pulling is
// on, so with it off no name a server sends makes a synchronizer.
template <typename M>
void PassOn(JWTaskCallBack& delivery, const std::vector<M>& msgs) {
  // Read once, so that a whole batch takes one route even if the setting changes meanwhile. Split
  // between the two, later messages could overtake earlier ones held in the synchronizer. Priority
  // is not looked at here, unlike in the handlers of live messages.
  const bool pull = PullEnabled();
  for (const M& msg : msgs) {
    if (pull)
      ToSynchronizer(msg);
    else
      ToDelivery(delivery, msg);
  }
}

// The one builder of the reports of what arrived (code 611): "from", "to",
// "callback" and "recv_time" beside the kind's own `fields`. The peer's names
// go in through ShownText before they are copied; the report line passes
// every other text through it too.
void ReportReceived(const std::string& from,
                    const std::string& to,
                    const std::string& callback,
                    Json::Value fields) {
  // The common keys are written last, so they replace an entry of the same name that a caller put
  // into `fields`. The parameter is taken by value, which lets callers move their object in.
  fields["from"] = ShownText(from);
  fields["to"] = ShownText(to);
  fields["callback"] = callback;
  fields["recv_time"] = GetCurrentTimeString();
  fields["code"] = 611;
  PushReportLine(fields);
}

}  // namespace

// Copies a wire message into the form the listener gets, turning both id texts into numbers and
// the Base64 content into raw bytes.
void FillBinaryMessage(const ChatV2Pro::RecvRoomBinMessage& msg,
                       JWCallBack::JWRoomBinaryMessage& out) {
  out.timestamp = msg.timestamp;
  out.roomId = msg.roomId;
  out.from = ToEntity(msg.from);
  out.dbKey = msg.dbKey;
  // Read as signed numbers: a sender writes a negative key id as "-7".
  out.keyMsgId = TextToInt64(msg.keyMsgId);
  out.msgId = TextToInt64(msg.msgId);
  // Cleared first, so that an `out` used before does not keep its old bytes when the message has
  // no content and the decoding below is skipped.
  out.content.clear();
  if (!msg.content.empty()) {
    // Base64 turns each group of four characters into three bytes: "AQID" becomes 1, 2, 3. The
    // result is binary and may contain zero bytes, so it is copied by range and not as a C string.
    const std::string decoded =
        platform::base::Base64DecodeGroups(msg.content.data(), msg.content.size());
    out.content.assign(decoded.begin(), decoded.end());
  }
}

// Runs on the delivery thread. ShownText is applied to the log arguments alone; the listener
// receives `resp` as FillBinaryMessage left it.
void JWTaskRoomBinaryMessage::OnCallback(JWCallBack& callBack) {
  ZLOG_WARN(
      "roomId: %_, msg.key: %_, keyMsgId: %_, msgId: %_, from.nickname: %_ from.jwid: %_ "
      "timestamp: %_",
      ShownText(resp.roomId), ShownText(resp.dbKey), resp.keyMsgId, resp.msgId,
      ShownText(resp.from.nickname), ShownText(resp.from.jwId), resp.timestamp);
  callBack.OnRoomBinaryMessage(resp);
}

// Reports a message of priority 0 or 1 that was posted for delivery. The id is written as text and
// so keeps every digit; a JSON reader that holds numbers as doubles would round 9007199254740993
// to 9007199254740992.
void JWTaskCallBack::ReportRecvMessage(int32_t priority,
                                       const std::string& from,
                                       const std::string& to,
                                       const std::string& callback,
                                       const int64_t& msgId) {
  Json::Value fields(Json::objectValue);
  fields["priority"] = priority;
  fields["msg_id"] = std::to_string(msgId);
  ReportReceived(from, to, callback, std::move(fields));
}

// Reports a notice, with its printed form as "recv_msg" and a fixed priority of -1.
// OnMuteRoomNotice has no message id and passes -1, which leaves the key out.
void JWTaskCallBack::ReportNotice(const std::string& from,
                                  const std::string& to,
                                  const std::string& callback,
                                  const std::string& recvMsg,
                                  const int64_t& msgId) {
  Json::Value fields(Json::objectValue);
  fields["priority"] = -1;
  fields["recv_msg"] = recvMsg;
  if (msgId != -1)
    fields["msg_id"] = std::to_string(msgId);
  ReportReceived(from, to, callback, std::move(fields));
}

void JWTaskCallBack::PostRecvRoomMessage(const ChatV2Pro::RecvRoomMessage& msg) {
  // Read once, so that the filter below and the "to" of the report use the same name.
  const std::string own = OwnNickname();
  // Peers are told apart by nickname in this protocol. The user's own
  // priority-0 message is delivered; others of the user's are not.
  if (msg.priority != 0 && msg.from.nickname == own)
    return;
  auto item = std::make_shared<JWTaskRoomChatMessage>();
  item->resp.priority = msg.priority;
  item->resp.timestamp = msg.timestamp;
  item->resp.msgId = msg.msgId;
  item->resp.from = ToEntity(msg.from);
  item->resp.content = msg.content;
  item->resp.roomId = msg.roomId;
  // Waits here while the queue is full, which holds up the calling thread. The result is not used:
  // once the object is shutting down the item is dropped, but the report below is still written.
  PostTask(item, MessageBytes(msg));
  // Other priorities are delivered without a report line. The user's own priority-0 message gets
  // this far and is reported; an own priority-1 message has already returned above.
  if (msg.priority == 0 || msg.priority == 1)
    ReportRecvMessage(msg.priority, msg.from.nickname, own, "OnRecvRoomMessage", msg.msgId);
}

void JWTaskCallBack::PostRecvPeerMessage(const ChatV2Pro::RecvPeerMessage& msg) {
  const std::string own = OwnNickname();
  // Stricter than for room messages: the user's own peer message is dropped whatever its priority,
  // 0 included.
  if (msg.from.nickname == own)
    return;
  auto item = std::make_shared<JWTaskPeerChatMessage>();
  item->resp.msgId = msg.msgId;
  item->resp.timestamp = msg.timestamp;
  item->resp.priority = msg.priority;
  item->resp.from = ToEntity(msg.from);
  // The addressee is filled in from the local profile, not from the message.
  item->resp.to.nickname = own;
  item->resp.to.jwId = ZariWrapper::GetInstance()->Profile().GetJwId();
  item->resp.content = msg.content;
  // The same sum as MessageBytes without a room id, which this kind of item does not carry.
  PostTask(item,
           sizeof(msg) + msg.content.size() + msg.from.nickname.size() + msg.from.jwId.size());
  if (msg.priority == 0 || msg.priority == 1)
    ReportRecvMessage(msg.priority, msg.from.nickname, own, "OnRecvPeerMessage", msg.msgId);
}

void JWTaskCallBack::PostRecvRoomBinaryMessage(const ChatV2Pro::RecvRoomBinMessage& msg) {
  // Own binary messages are dropped before any decoding is done for them.
  if (msg.from.nickname == OwnNickname())
    return;
  auto item = std::make_shared<JWTaskRoomBinaryMessage>();
  // The decoding happens on the posting thread, so a large message does not cost the delivery
  // thread that time.
  FillBinaryMessage(msg, item->resp);
  PostTask(item, MessageBytes(msg));
  // Binary reports have their own switch and do not depend on a priority. The ids come from the
  // filled item, so the report shows the parsed numbers, and "to" is the room instead of the
  // user's nickname.
  if (g_zedaZUVConfig.report_binary_log_enable.load()) {
    Json::Value fields(Json::objectValue);
    fields["msg_id"] = std::to_string(item->resp.msgId);
    fields["db_key"] = ShownText(msg.dbKey);
    fields["key_msg_id"] = std::to_string(item->resp.keyMsgId);
    ReportReceived(msg.from.nickname, msg.roomId, "OnRecvRoomBinaryMessage", std::move(fields));
  }
}

// Answers with the whole task id and queues nothing for the listener. The log also shows the low
// 16 bits: task id 65541 is logged with 5 beside it.
void JWTaskCallBack::OnPing(uint64_t, uint32_t, uint32_t taskId, const AutoBuffer&,
                            const AutoBuffer&) {
  ZLOG_ERROR("_taskId: %_, taskId16: %_", taskId, taskId & 0xFFFFu);
  ZariWrapper::GetInstance()->SendPong(taskId);
}

void JWTaskCallBack::OnRecvRoomMessage(uint64_t, uint32_t, uint32_t taskId,
                                       const AutoBuffer& body, const AutoBuffer&) {
  ChatV2Pro::RecvRoomMessage msg;
  if (DecodeNotice(msg, body, kParseError) != NoticeDecode::kDecoded)
    return;
  // Only priority 1 is put in sequence. Messages of other priorities are posted at once and may
  // reach the listener before a priority-1 message that is waiting for its predecessor.
  if (PullEnabled() && msg.priority == 1)
    ZariWrapper::GetInstance()->Sync().OnRecvRoomMessage(msg);
  else
    PostRecvRoomMessage(msg);
  // Sent after the hand-off, with the ids of the message. It confirms receipt and not delivery:
  // the message may still be held in a synchronizer, or have been filtered out as the user's own.
  // If the post above waits on a full queue, the acknowledgement waits too.
  if (msg.needAck) {
    ZariWrapper::GetInstance()->SendRecvRoomMessageResp(taskId, msg.msgId, msg.unitSeqId,
                                                        msg.unitPrevSeqId);
  }
}

void JWTaskCallBack::OnRecvPeerMessage(uint64_t, uint32_t, uint32_t taskId,
                                       const AutoBuffer& body, const AutoBuffer&) {
  ChatV2Pro::RecvPeerMessage msg;
  if (DecodeNotice(msg, body, kParseError) != NoticeDecode::kDecoded)
    return;
  // The rule of OnRecvRoomMessage: priority 1 is put in sequence while pulling is on, the rest is
  // posted directly.
  if (PullEnabled() && msg.priority == 1)
    ZariWrapper::GetInstance()->Sync().OnRecvPeerMessage(msg);
  else
    PostRecvPeerMessage(msg);
  // Answered whether or not the message goes on to the listener, so an own message dropped in
  // PostRecvPeerMessage is acknowledged as well.
  if (msg.needAck) {
    ZariWrapper::GetInstance()->SendRecvPeerMessageResp(taskId, msg.msgId, msg.unitSeqId,
                                                        msg.unitPrevSeqId);
  }
}

void JWTaskCallBack::OnRecvRoomBinaryMessage(uint64_t, uint32_t, uint32_t taskId,
                                             const AutoBuffer& body, const AutoBuffer&) {
  ChatV2Pro::RecvRoomBinMessage msg;
  if (DecodeNotice(msg, body, kParseError) != NoticeDecode::kDecoded)
    return;
  // Kept in a local so that the logged value is the route really taken below. Binary messages
  // follow this setting alone, without a priority test.
  const bool pull = PullEnabled();
  // The test spares the ShownText calls for each message when warnings are not logged.
  if (base_chat::log::IsEnabled(base_chat::log::kWarn)) {
    ZLOG_WARN(
        "roomId: %_, dbKey: %_, msgId: %_, timestamp: %_, from.nickname: %_, from.jwId: %_, "
        "needAck: %_, unitSeqId: %_, unitPrevSeqId: %_, msgPullEnable: %_",
        ShownText(msg.roomId), ShownText(msg.dbKey), msg.msgId, msg.timestamp,
        ShownText(msg.from.nickname), ShownText(msg.from.jwId), msg.needAck, msg.unitSeqId,
        msg.unitPrevSeqId, pull);
  }
  if (pull)
    ZariWrapper::GetInstance()->Sync().OnRecvRoomBinaryMessage(msg);
  else
    PostRecvRoomBinaryMessage(msg);
  if (msg.needAck) {
    ZariWrapper::GetInstance()->SendRecvRoomBinaryMessageResp(taskId, msg.msgId, msg.unitSeqId,
                                                              msg.unitPrevSeqId);
  }
}

void JWTaskCallBack::OnRecoverRoomMessageNotice(uint64_t, uint32_t, uint32_t,
                                                const AutoBuffer& body, const AutoBuffer&) {
  ChatV2Pro::RecoverRoomMessageNotice notice;
  if (DecodeNotice(notice, body, kParseErrorBang) != NoticeDecode::kDecoded)
    return;
  // Recovered messages are passed on in the order of the notice. Their `needAck` is not consulted,
  // and nothing is sent back from here.
  PassOn(*this, notice.msgs);
}

void JWTaskCallBack::OnRecoverPeerMessageNotice(uint64_t, uint32_t, uint32_t,
                                                const AutoBuffer& body, const AutoBuffer&) {
  ChatV2Pro::RecoverPeerMessageNotice notice;
  if (DecodeNotice(notice, body, kParseErrorBang) != NoticeDecode::kDecoded)
    return;
  PassOn(*this, notice.msgs);
}

void JWTaskCallBack::OnRecoverRoomBinaryMessageNotice(uint64_t, uint32_t, uint32_t,
                                                      const AutoBuffer& body, const AutoBuffer&) {
  ChatV2Pro::RecoverRoomBinMessageNotice notice;
  if (DecodeNotice(notice, body, kParseErrorBang) != NoticeDecode::kDecoded)
    return;
  PassOn(*this, notice.msgs);
}

void JWTaskCallBack::OnGetRoomMissingMessageNotice(uint64_t, uint32_t, uint32_t,
                                                   const AutoBuffer& body, const AutoBuffer&) {
  ChatV2Pro::GetRoomMissingMessageNotice notice;
  if (DecodeNotice(notice, body, kParserErrorBang) != NoticeDecode::kDecoded)
    return;
  // This can close a gap. Say a synchronizer last released 7 and holds 10, whose predecessor is 9.
  // Message 8 (after 7) is released at once, 9 (after 8) follows, and that in turn frees 10.
  PassOn(*this, notice.msgs);
}

void JWTaskCallBack::OnGetPeerMissingMessageNotice(uint64_t, uint32_t, uint32_t,
                                                   const AutoBuffer& body, const AutoBuffer&) {
  ChatV2Pro::GetPeerMissingMessageNotice notice;
  if (DecodeNotice(notice, body, kParserErrorBang) != NoticeDecode::kDecoded)
    return;
  // An answer that comes after the synchronizer has skipped the gap finds its ids below the last
  // released one. Such messages are then dropped or delivered late, depending on the
  // synchronizer's `m_dropTimeoutMsg`.
  PassOn(*this, notice.msgs);
}

void JWTaskCallBack::OnGetRoomMissingBinaryMessageNotice(uint64_t, uint32_t, uint32_t,
                                                         const AutoBuffer& body,
                                                         const AutoBuffer&) {
  ChatV2Pro::GetRoomMissingBinMessageNotice notice;
  if (DecodeNotice(notice, body, kParserErrorBang) != NoticeDecode::kDecoded)
    return;
  // If pulling was switched off after the request went out, PassOn posts these directly and the
  // synchronizer does not see them.
  PassOn(*this, notice.msgs);
}

void JWTaskCallBack::OnJoinRoomNotice(uint64_t, uint32_t, uint32_t, const AutoBuffer& body,
                                      const AutoBuffer&) {
  ChatV2Pro::JoinRoomNotice notice;
  // DecodeNotice stores the measured size of the notice here. It is passed on to PostTask as the
  // item's weight against kQueueMaxBytes.
  size_t bytes = 0;
  if (DecodeNotice(notice, body, kParseError, kNoticeBounds, &bytes) != NoticeDecode::kDecoded)
    return;
  auto item = std::make_shared<JWTaskJoinRoomNotice>();
  item->resp.roomId = notice.roomId;
  item->resp.user = ToEntity(notice.user);
  // One more user, as a change and not a total. It is entered before the item is posted, so the
  // room table already counts this join when the callback runs.
  UpdateCountOfNotice(notice.roomId, 1, false);
  PostTask(item, bytes);
}

void JWTaskCallBack::OnLeaveRoomNotice(uint64_t, uint32_t, uint32_t, const AutoBuffer& body,
                                       const AutoBuffer&) {
  ChatV2Pro::LeaveRoomNotice notice;
  size_t bytes = 0;
  if (DecodeNotice(notice, body, kParseError, kNoticeBounds, &bytes) != NoticeDecode::kDecoded)
    return;
  auto item = std::make_shared<JWTaskLeaveRoomNotice>();
  item->resp.user = ToEntity(notice.user);
  item->resp.roomId = notice.roomId;
  // The counterpart of OnJoinRoomNotice: the count goes down by one before the listener can hear
  // of it.
  ZariWrapper::GetInstance()->Rooms().DecreaseUserCount(notice.roomId, 1);
  PostTask(item, bytes);
}

// One frame gives two items. The queue has a single delivery thread, so the topic is delivered
// before the metadata.
void JWTaskCallBack::OnJoinRoomInfoNotice(uint64_t, uint32_t, uint32_t, const AutoBuffer& body,
                                          const AutoBuffer&) {
  ChatV2Pro::JoinRoomInfoNotice notice;
  size_t bytes = 0;
  if (DecodeNotice(notice, body, kParseError, kNoticeBounds, &bytes) != NoticeDecode::kDecoded)
    return;
  auto topic = std::make_shared<JWTaskRoomTopic>();
  topic->resp.code = 50;
  topic->resp.topic = notice.info.topic;
  topic->resp.roomId = notice.roomId;
  // Each of the two items is charged with the whole notice: one of 1000 bytes adds 2000 to the
  // queued bytes while both wait.
  PostTask(topic, bytes);
  auto metaData = std::make_shared<JWTaskRoomMetaData>();
  metaData->resp.code = 51;
  metaData->resp.roomId = notice.roomId;
  metaData->resp.metaData["topic"] = notice.info.topic;
  metaData->resp.metaData["number"] = std::to_string(notice.info.number);
  // Replaces the room's count with the server's total, which corrects any drift from single join
  // and leave notices. It is done before the item that carries the same number is posted.
  UpdateCountOfNotice(notice.roomId, notice.info.number, true);
  PostTask(metaData, bytes);
}

void JWTaskCallBack::OnJoinRoomUserListNotice(uint64_t, uint32_t, uint32_t,
                                              const AutoBuffer& body, const AutoBuffer&) {
  ChatV2Pro::JoinRoomUserListNotice notice;
  size_t bytes = 0;
  if (DecodeNotice(notice, body, kParseError, kNoticeBounds, &bytes) != NoticeDecode::kDecoded)
    return;
  // Printing the list is costly, so it is done only when the line will be logged. It must come
  // before the loop below, which moves the names out of the notice.
  if (base_chat::log::IsEnabled(base_chat::log::kInfo))
    ZLOG_INFO("%s", ShownValue(notice, bytes));
  auto item = std::make_shared<JWTaskRoomUserList>();
  item->resp.code = notice.flag ? 53 : 52;
  // The users are moved, not copied: a list of a million members is held
  // once on its way to the listener.
  item->resp.users.reserve(notice.users.size());
  for (auto& user : notice.users)
    item->resp.users.push_back({std::move(user.nickname), std::move(user.jwId)});
  // Swapping with an empty vector frees the emptied entries right away, where clear() would keep
  // the capacity. PostTask may wait on a full queue, and the memory would otherwise be held during
  // that wait.
  std::vector<ChatV2Pro::IdEntity>().swap(notice.users);
  item->resp.roomId = notice.roomId;
  PostTask(item, bytes);
}

void JWTaskCallBack::OnRoomUserCountNotice(uint64_t, uint32_t, uint32_t, const AutoBuffer& body,
                                           const AutoBuffer&) {
  ChatV2Pro::RoomUserCountNotice notice;
  size_t bytes = 0;
  if (DecodeNotice(notice, body, kParseError, kRoomNoticeBounds, &bytes) != NoticeDecode::kDecoded)
    return;
  auto item = std::make_shared<JWTaskRoomUserCountNotice>();
  RoomTable& rooms = ZariWrapper::GetInstance()->Rooms();
  size_t leftOut = 0;
  // A room the table refuses still goes to the listener with its count; only the engine's own
  // table lacks it. The counts are totals, so a repeated notice does no harm.
  for (const auto& entry : notice.counts) {
    item->resp.counts[entry.first] = entry.second;
    if (!rooms.UpdateUserCount(entry.first, entry.second, true))
      ++leftOut;
  }
  // One line for the whole notice: if 500 rooms are refused, the log gets a single entry with 500
  // and not one per room.
  if (leftOut > 0)
    ZLOG_ERROR("%_ rooms of a count notice not entered: room table full, or ids too long",
               leftOut);
  PostTask(item, bytes);
}

void JWTaskCallBack::OnLogoutNotice(uint64_t, uint32_t, uint32_t, const AutoBuffer& body,
                                    const AutoBuffer&) {
  ChatV2Pro::LogoutNotice notice;
  size_t bytes = 0;
  if (DecodeNotice(notice, body, kParseError, kRoomNoticeBounds, &bytes) != NoticeDecode::kDecoded)
    return;
  if (base_chat::log::IsEnabled(base_chat::log::kInfo))
    ZLOG_INFO("%s", ShownValue(notice, bytes));
  // The user leaves each listed room, so every entry takes one from its room's count. An id listed
  // twice is counted down twice.
  for (const std::string& roomId : notice.roomIds)
    ZariWrapper::GetInstance()->Rooms().DecreaseUserCount(roomId, 1);
  auto item = std::make_shared<JWTaskLogoutNotice>();
  item->resp.code = 0;
  item->resp.user = ToEntity(notice.user);
  item->resp.roomIds = notice.roomIds;
  PostTask(item, bytes);
}

void JWTaskCallBack::OnMuteRoomNotice(uint64_t, uint32_t, uint32_t, const AutoBuffer& body,
                                      const AutoBuffer&) {
  ChatV2Pro::MuteRoomNotice notice;
  size_t bytes = 0;
  if (DecodeNotice(notice, body, kParseError, kNoticeBounds, &bytes) != NoticeDecode::kDecoded)
    return;
  auto item = std::make_shared<JWTaskMuteRoomNotice>();
  item->resp.code = notice.status;
  item->resp.roomId = notice.roomId;
  item->resp.user = ToEntity(notice.user);
  // The room stands as the sender and the user as the receiver. ShownValue gives the notice as
  // text for the report, while the listener gets the single fields.
  ReportNotice(notice.roomId, OwnNickname(), "OnMuteRoomNotice", ShownValue(notice, bytes), -1);
  PostTask(item, bytes);
}

void JWTaskCallBack::OnRoomDataUpdateNotice(uint64_t, uint32_t, uint32_t taskId,
                                            const AutoBuffer& body, const AutoBuffer&) {
  ChatV2Pro::RoomDataNotice notice;
  size_t bytes = 0;
  // The outcome is kept because, unlike in the other handlers, the two failures are treated
  // differently here.
  const NoticeDecode decoded = DecodeNotice(notice, body, kParseError, kNoticeBounds, &bytes);
  // Nothing can be answered: `needAck` and the id to confirm would have had to come from the body
  // itself.
  if (decoded == NoticeDecode::kUndecodable)
    return;
  // A notice past the bounds is still acknowledged, as a binary message no
  // peer can have sent is: the server would only send it again. Nothing else
  // of it is kept.
  if (decoded == NoticeDecode::kOverBound) {
    if (notice.needAck)
      ZariWrapper::GetInstance()->SendRoomDataNoticeResp(taskId, notice.msgId);
    return;
  }
  auto item = std::make_shared<JWTaskRoomDataNotice>();
  item->resp.roomId = notice.roomId;
  item->resp.msgId = notice.msgId;
  item->resp.from = ToEntity(notice.from);
  for (const auto& entry : notice.data)
    item->resp.data[entry.first] = JWRoomData(entry.second.flag, entry.second.value);
  ReportNotice(notice.roomId, OwnNickname(), "OnRoomDataUpdateNotice", ShownValue(notice, bytes),
               notice.msgId);
  // Acknowledged before the item is posted, so a wait on a full queue does not delay the answer to
  // the server.
  if (notice.needAck)
    ZariWrapper::GetInstance()->SendRoomDataNoticeResp(taskId, notice.msgId);
  PostTask(item, bytes);
}

void JWTaskCallBack::OnKickout(uint64_t, uint32_t, uint32_t, const AutoBuffer& body,
                               const AutoBuffer&) {
  ChatV2Pro::Kickout notice;
  size_t bytes = 0;
  if (DecodeNotice(notice, body, kParseError, kNoticeBounds, &bytes) != NoticeDecode::kDecoded)
    return;
  if (base_chat::log::IsEnabled(base_chat::log::kInfo)) {
    ZLOG_INFO("%s", ShownValue(notice, bytes));
    ZLOG_INFO("code: %d, info: %s\n", notice.code, ShownText(notice.info));
  }
  ZariWrapper* engine = ZariWrapper::GetInstance();
  // These two codes are handled inside the engine: the session state stays as it is and the
  // listener is not told. The flag passed on is true for 300 and false for 303.
  if (notice.code == 300 || notice.code == 303) {
    engine->chooseAnotherAccess(notice.code == 300);
    return;
  }
  // The kit's reset starts before the state lets a new Login in: a Login
  // started at once (from the kick-out callback, say) then waits for the reset
  // instead of having its new link torn down by it.
  NetworkService::GetInstance()->EnsureThread();
  // Set before the item is posted, so that a Login made from the kick-out callback already finds
  // the idle state.
  engine->Session().SetState(ZariWrapper::kIdle);
  auto item = std::make_shared<JWTaskKickoutNotice>();
  item->resp.code = notice.code;
  item->resp.info = notice.info;
  PostTask(item, bytes);
}

// The notices of the two-stage answers go to their collectors, which drop
// those of no pending trace.
void JWTaskCallBack::OnGetRoomHistoryBinaryMessageNotice(uint64_t, uint32_t, uint32_t,
                                                         const AutoBuffer& body,
                                                         const AutoBuffer&) {
  ChatV2Pro::GetRoomHistoryBinMessageNotice notice;
  if (DecodeNotice(notice, body, kParseErrorBang) != NoticeDecode::kDecoded)
    return;
  // Nothing is posted here. The collector takes over the notice, which must not be read after the
  // move.
  HistoryBinaryMessageHandler::GetInstance()->OnRecv(std::move(notice));
}

void JWTaskCallBack::OnGetRoomBatchHistoryBinaryMessageNotice(uint64_t, uint32_t, uint32_t,
                                                              const AutoBuffer& body,
                                                              const AutoBuffer&) {
  ChatV2Pro::GetRoomBatchHistoryBinMessageNotice notice;
  if (DecodeNotice(notice, body, kParseError) != NoticeDecode::kDecoded)
    return;
  // Copied first because the call below moves the notice into the new item, and the order in which
  // arguments are evaluated is not fixed. Passing `notice.traceId` directly could hand over a
  // string already emptied.
  const std::string traceId = notice.traceId;
  TraceWaiterHandler::GetInstance()->OnRecv(
      traceId, std::make_shared<JWTaskGetRoomBatchHistoryBinaryMsgNotice>(std::move(notice)));
}

void JWTaskCallBack::OnGetStatisticsNotice(uint64_t, uint32_t, uint32_t, const AutoBuffer& body,
                                           const AutoBuffer&) {
  ChatV2Pro::GetStatisticsNotice notice;
  if (DecodeNotice(notice, body, kParseErrorBang) != NoticeDecode::kDecoded)
    return;
  // Handed to the collector of statistics answers in the same way, moved and not queued for the
  // listener here.
  GetLiveStatisticsHandler::GetInstance()->OnRecv(std::move(notice));
}

}  // namespace jw_chat
