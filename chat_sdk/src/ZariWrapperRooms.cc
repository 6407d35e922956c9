// The engine's rooms and messages: the request builders, the send paths
// and the acknowledgements of pushes.
#include <json/json.h>

#include "ChatUtils.h"
#include "JWTimer.h"
#include "MsgSender.h"
#include "NetworkService.h"
#include "ZariWrapper.h"
#include "ZedaZUVConfig.h"
#include "longlink/kit_log.h"
#include "task/GetLiveStatisticsTask.h"
#include "task/GetRoomBatchHistoryBinMessageTask.h"
#include "task/GetRoomDataTask.h"
#include "task/GetRoomHistoryBinaryMessageTask.h"
#include "task/GetRoomHistoryMessagesTask.h"
#include "task/GetRoomMuteStatusTask.h"
#include "task/GetRoomUserListTask.h"
#include "task/JoinRoomTask.h"
#include "task/LeaveRoomTask.h"
#include "task/MuteRoomTask.h"
#include "task/PongTask.h"
#include "task/RecvPeerMessageRespTask.h"
#include "task/RecvRoomBinaryMessageRespTask.h"
#include "task/RecvRoomMessageRespTask.h"
#include "task/RoomDataNoticeRespTask.h"
#include "task/SendPeerMessageTask.h"
#include "task/SendRoomBinaryMessageTask.h"
#include "task/SendRoomMessageTask.h"
#include "task/SetBatchRoomDataTask.h"
#include "task/SetRoomDataTask.h"

namespace jw_chat {
namespace {

// The separator goes in only once the text is non-empty, so {"a", "b"} gives "a,b" and an empty
// list gives "". An empty first item leaves no trace: {"", "a"} gives "a". The callers here use
// the result only as text for an action report, not in the requests themselves.
std::string JoinWithCommas(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) {
    if (!text.empty())
      text += ",";
    text += item;
  }
  return text;
}

}  // namespace

// Tells the request how far each room's two streams have come. The two id lists run parallel to
// roomIds, one entry per room in the same order, with a repeated room repeated in them too. A
// change that skips a room must skip it in all three lists, or ids will be matched with the wrong
// rooms.
int32_t ZariWrapper::JoinChatRooms(const std::vector<std::string>& roomIds, int32_t joinType) {
  std::vector<int64_t> lastMsgSeqIds;
  std::vector<int64_t> lastBinaryMsgSeqIds;
  for (const std::string& roomId : roomIds) {
    const int64_t last = sync_.LastRoomSeqId(roomId);
    const int64_t lastBinary = sync_.LastRoomBinarySeqId(roomId);
    lastMsgSeqIds.push_back(last);
    lastBinaryMsgSeqIds.push_back(lastBinary);
    ZLOG_WARN("roomId: %_, lastMsgSeqId: %_, lastBinaryMsgSeqId: %_\n", roomId, last, lastBinary);
  }
  // The rooms are recorded as joining before the request is started, so the record already exists
  // when an answer comes in, however fast it is.
  rooms_.AddJoining(roomIds, joinType);
  auto task = std::make_shared<JoinRoomTask>(roomIds, lastMsgSeqIds, lastBinaryMsgSeqIds, joinType);
  RequestStarter::ActionReport report{"JoinChatRooms", JoinWithCommas(roomIds)};
  // The report is a local whose address is passed, so that pointer is good only until this method
  // returns.
  return requests_.Start(task, 31, false, nullptr, &report);
}

// Works with two lists: the resolved one updates the local room state, and the caller's goes into
// the request and the report. An empty argument stands for all joined rooms. The local state
// changes before the request is started, so the rooms are gone from it whatever Start returns.
int32_t ZariWrapper::LeaveChatRooms(const std::vector<std::string>& roomIds) {
  std::vector<std::string> leaving = roomIds;
  if (leaving.empty())
    rooms_.GetJoined(leaving);
  for (const std::string& roomId : leaving) {
    // Ids that are not joined are passed over here, but they still go out in the request.
    if (rooms_.IsJoined(roomId))
      rooms_.Remove(roomId);
  }
  // The request carries the caller's list unchanged: an empty list stays
  // empty. The rooms' synchronizers go when the leave is answered.
  auto task = std::make_shared<LeaveRoomTask>(roomIds);
  RequestStarter::ActionReport report{"LeaveChatRooms", JoinWithCommas(roomIds)};
  return requests_.Start(task, 40, false, nullptr, &report);
}

// The report carries the flag as a small JSON object, {"flag": 1} for a mute of 1. It holds only a
// pointer to that object, so the object has to be declared first and outlive the Start call.
int32_t ZariWrapper::MuteRoom(const std::vector<std::string>& roomIds, int32_t mute) {
  Json::Value flag(Json::objectValue);
  flag["flag"] = mute;
  RequestStarter::ActionReport report{"MuteRoom", JoinWithCommas(roomIds), &flag};
  return requests_.Start(std::make_shared<MuteRoomTask>(roomIds, mute), 80, false, nullptr,
                         &report);
}

// The return value is the result of starting the request, not a mute status.
int32_t ZariWrapper::GetRoomMuteStaus(const std::vector<std::string>& roomIds) {
  RequestStarter::ActionReport report{"GetRoomMuteStaus", JoinWithCommas(roomIds)};
  return requests_.Start(std::make_shared<GetRoomMuteStatusTask>(roomIds), 82, false, nullptr,
                         &report);
}

// The request id is handed to Start by address so that it can be filled in for the caller. No
// action report is passed for this call.
int32_t ZariWrapper::SetRoomData(const std::string& roomId,
                                 const std::map<std::string, JWRoomData>& data,
                                 int64_t& requestId) {
  return requests_.Start(std::make_shared<SetRoomDataTask>(roomId, data), 85, false, &requestId);
}

// The task gets both the caller's list and the resolved one. With r1 and r2 joined and an empty
// argument, it receives {} as the rooms asked for and {r1, r2} as the rooms concerned; with a
// non-empty argument the two lists are equal.
int32_t ZariWrapper::SetRoomsData(const std::vector<std::string>& roomIds,
                                  const std::map<std::string, JWRoomData>& data,
                                  int64_t& requestId) {
  std::vector<std::string> effective = roomIds;
  if (effective.empty())
    rooms_.GetJoined(effective);
  return requests_.Start(std::make_shared<SetBatchRoomDataTask>(roomIds, data, effective), 301,
                         false, &requestId);
}

int32_t ZariWrapper::GetRoomData(const std::string& roomId,
                                 const std::vector<std::string>& keys,
                                 int64_t& requestId) {
  RequestStarter::ActionReport report{"GetRoomData", roomId};
  return requests_.Start(std::make_shared<GetRoomDataTask>(roomId, keys), 87, false, &requestId,
                         &report);
}

// No request id is passed on to Start or handed back, so the caller has only the return code from
// this call.
int32_t ZariWrapper::GetRoomHistoryBinaryMessage(const std::string& dbKey,
                                                 const int64_t& lastKeyMsgId,
                                                 const bool& order,
                                                 const int32_t& count) {
  return requests_.Start(
      std::make_shared<GetRoomHistoryBinaryMessageTask>(dbKey, lastKeyMsgId, order, count), 94,
      false);
}

int32_t ZariWrapper::GetRoomBatchHistoryBinaryMessages(
    const std::vector<JWBatchRoomHistoryBinaryMsgInfo>& rooms) {
  return requests_.Start(std::make_shared<GetRoomBatchHistoryBinMessageTask>(rooms), 97, false);
}

int32_t ZariWrapper::GetLiveStatistics(const std::string& liveId,
                                       const std::map<std::string, std::string>& params,
                                       int64_t& requestId) {
  return requests_.Start(std::make_shared<GetLiveStatisticsTask>(liveId, params), 110, false,
                         &requestId);
}

int32_t ZariWrapper::GetRoomUserList(const std::vector<std::string>& roomIds,
                                     const int32_t& listParam,
                                     int64_t& requestId) {
  return requests_.Start(std::make_shared<GetRoomUserListTask>(roomIds, listParam), 113, false,
                         &requestId);
}

int32_t ZariWrapper::GetRoomHistoryMessages(const std::string& roomId, const int64_t& msgId) {
  return requests_.Start(std::make_shared<GetRoomHistoryMessagesTask>(roomId, msgId), 70, false);
}

// Common path of the three message sends. The task is built and registered inside one hold on
// requests_, then queued with the sender after the hold has ended. When StartSendLocked returns
// false the call ends with 0 and the task never reaches the sender; otherwise the sender's result
// is returned.
template <typename Task, typename Build>
int32_t ZariWrapper::StartSend(int32_t cmdId, int32_t priority, int64_t& msgId, Build build) {
  // Declared outside the block so that the task outlives the guard and can be queued without the
  // hold.
  std::shared_ptr<Task> task;
  {
    auto taskGuard = requests_.Hold();
    // The callback runs inside the hold, so any lock it takes, for example while reading the
    // joined rooms, nests within it. Keep that order in mind when adding work to a callback.
    task = build();
    if (!RequestStarter::StartSendLocked(task, cmdId, priority, msgId))
      return 0;
  }
  return sender_->AddMsg(task);
}

bool ZariWrapper::CheckSendFrequency(const int32_t& priority) {
  return rateLimits_.Check(priority);
}

// The rate check comes first: a refused message returns 14 before a task is built and before msgId
// is passed on.
int32_t ZariWrapper::SendRoomMessage(const std::vector<std::string>& roomIds,
                                     const std::string& content,
                                     const int32_t& priority,
                                     int64_t& msgId) {
  if (!CheckSendFrequency(priority))
    return 14;
  // Capturing by reference works because StartSend calls the lambda before it returns. Keeping the
  // lambda for later would leave it with dangling references.
  return StartSend<SendRoomMessageTask>(50, priority, msgId, [&] {
    // An empty list is replaced by the joined rooms at the time of sending. The task gets the
    // resolved list as well as the caller's own, so it can still tell that the list was empty.
    std::vector<std::string> targetRooms = roomIds;
    if (targetRooms.empty())
      rooms_.GetJoined(targetRooms);
    return std::make_shared<SendRoomMessageTask>(targetRooms, priority, roomIds, content);
  });
}

// Same check and path as for room messages, but the peer list is passed as given: an empty one is
// not replaced by anything.
int32_t ZariWrapper::SendPeerMessage(const std::vector<JwIdEntity>& peers,
                                     const std::string& content,
                                     const int32_t& priority,
                                     int64_t& msgId) {
  if (!CheckSendFrequency(priority))
    return 14;
  return StartSend<SendPeerMessageTask>(60, priority, msgId, [&] {
    return std::make_shared<SendPeerMessageTask>(priority, peers, content);
  });
}

// The content is a pointer with an explicit length, so it may contain zero bytes. Unlike a text
// message, the task receives only the resolved room list, not the caller's original one.
int32_t ZariWrapper::SendRoomBinaryMessage(const std::vector<std::string>& roomIds,
                                           const std::string& dbKey,
                                           const int64_t& keyMsgId,
                                           const char* content,
                                           const uint32_t& length,
                                           int64_t& msgId) {
  // No rate check for binary messages. The send queue takes every binary
  // message while it is on, whatever the priority: they go as priority 1.
  return StartSend<SendRoomBinaryMessageTask>(90, 1, msgId, [&] {
    std::vector<std::string> rooms = roomIds;
    if (rooms.empty())
      rooms_.GetJoined(rooms);
    return std::make_shared<SendRoomBinaryMessageTask>(rooms, dbKey, keyMsgId, content, length);
  });
}

// Starts no timer itself: it passes the id to the sender's AckUpTo, and the result is 0 in every
// case.
int32_t ZariWrapper::AddMsgTimer(const int64_t& msgId) {
  sender_->AckUpTo(msgId);
  return 0;
}

// Acknowledgements carry the task id given by the caller instead of handing back a new one. They
// return nothing, so a caller cannot learn from them whether the answer went out.
void ZariWrapper::SendPong(uint32_t taskId) {
  requests_.StartAcknowledgement(std::make_shared<PongTask>(), taskId, 21);
}

void ZariWrapper::SendRecvRoomMessageResp(uint32_t taskId,
                                          const int64_t& msgId,
                                          const int64_t& msgSeqId,
                                          const int64_t& preMsgSeqId) {
  requests_.StartAcknowledgement(
      std::make_shared<RecvRoomMessageRespTask>(msgId, msgSeqId, preMsgSeqId), taskId, 53);
}

void ZariWrapper::SendRecvPeerMessageResp(uint32_t taskId,
                                          const int64_t& msgId,
                                          const int64_t& msgSeqId,
                                          const int64_t& preMsgSeqId) {
  requests_.StartAcknowledgement(
      std::make_shared<RecvPeerMessageRespTask>(msgId, msgSeqId, preMsgSeqId), taskId, 63);
}

// The message id is a string here, while the room and peer message answers take a 64-bit integer.
void ZariWrapper::SendRecvRoomBinaryMessageResp(uint32_t taskId,
                                                const std::string& msgId,
                                                const int64_t& msgSeqId,
                                                const int64_t& preMsgSeqId) {
  requests_.StartAcknowledgement(
      std::make_shared<RecvRoomBinaryMessageRespTask>(msgId, msgSeqId, preMsgSeqId), taskId, 93);
}

// This answer names only the message; there are no sequence ids to confirm, unlike the three
// message answers.
void ZariWrapper::SendRoomDataNoticeResp(uint32_t taskId, const int64_t& msgId) {
  requests_.StartAcknowledgement(std::make_shared<RoomDataNoticeRespTask>(msgId), taskId, 300);
}

}  // namespace jw_chat
