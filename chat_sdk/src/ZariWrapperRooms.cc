// The engine's rooms and messages: the joined-room table, the request
// builders, the acknowledgements of pushes and the send paths.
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
#include "task/RecoverP2PMessageTask.h"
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

int32_t ZariWrapper::StartRequest(const std::shared_ptr<CGITask>& task,
                                  int32_t cmdId,
                                  bool sendOnly,
                                  int64_t* requestId,
                                  const ActionReport* report) {
  std::lock_guard<std::mutex> taskGuard(taskLock_);
  task->channelSelect = channel;
  task->cmdId = cmdId;
  task->needAuth = false;
  task->sendOnly = sendOnly;
  if (requestId)
    *requestId = static_cast<int64_t>(task->taskId);
  NetworkService::GetInstance()->StartTask(task);
  if (report && !report->action.empty()) {
    Json::Value record(Json::objectValue);
    if (report->extra && report->extra->isObject()) {
      for (const auto& key : report->extra->getMemberNames())
        record[key] = (*report->extra)[key];
    }
    record["priority"] = -1;
    record["from"] = GetLiveInfo().nickname;
    record["to"] = report->to;
    record["action"] = report->action;
    record["snd_time"] = GetCurrentTimeString();
    record["code"] = 610;
    PushReportLine(record);
  }
  return 0;
}

int32_t ZariWrapper::JoinChatRooms(const std::vector<std::string>& roomIds, int32_t joinType) {
  std::vector<int64_t> lastMsgSeqIds;
  std::vector<int64_t> lastBinaryMsgSeqIds;
  for (const std::string& roomId : roomIds) {
    const int64_t last = GetRoomLastMsgSeqId(roomId);
    const int64_t lastBinary = GetRoomLastBinaryMsgSeqId(roomId);
    lastMsgSeqIds.push_back(last);
    lastBinaryMsgSeqIds.push_back(lastBinary);
    ZLOG_WARN("roomId: %_, lastMsgSeqId: %_, lastBinaryMsgSeqId: %_\n", roomId, last, lastBinary);
  }
  {
    std::lock_guard<std::mutex> guard(joinedRoomLock_);
    for (const std::string& roomId : roomIds) {
      if (!joinedRooms.count(roomId)) {
        JoinedRoom& room = joinedRooms[roomId];
        room.joinType = joinType;
        room.userCount = 0;
      }
    }
    joinedRoomCache.clear();
    joinedRoomText.clear();
  }
  auto task = std::make_shared<JoinRoomTask>(roomIds, lastMsgSeqIds, lastBinaryMsgSeqIds, joinType);
  ActionReport report{"JoinChatRooms", JoinWithCommas(roomIds)};
  return StartRequest(task, 31, false, nullptr, &report);
}

int32_t ZariWrapper::LeaveChatRooms(const std::vector<std::string>& roomIds) {
  std::vector<std::string> leaving = roomIds;
  if (leaving.empty())
    GetJoinedRooms(leaving);
  for (const std::string& roomId : leaving) {
    if (IsRoomJoined(roomId))
      RemoveJoinedRoom(roomId);
  }
  // The request carries the caller's list unchanged: an empty list stays
  // empty. The rooms' synchronizers go when the leave is answered.
  auto task = std::make_shared<LeaveRoomTask>(roomIds);
  ActionReport report{"LeaveChatRooms", JoinWithCommas(roomIds)};
  return StartRequest(task, 40, false, nullptr, &report);
}

int32_t ZariWrapper::MuteRoom(const std::vector<std::string>& roomIds, int32_t mute) {
  Json::Value flag(Json::objectValue);
  flag["flag"] = mute;
  ActionReport report{"MuteRoom", JoinWithCommas(roomIds), &flag};
  return StartRequest(std::make_shared<MuteRoomTask>(roomIds, mute), 80, false, nullptr, &report);
}

int32_t ZariWrapper::GetRoomMuteStaus(const std::vector<std::string>& roomIds) {
  ActionReport report{"GetRoomMuteStaus", JoinWithCommas(roomIds)};
  return StartRequest(std::make_shared<GetRoomMuteStatusTask>(roomIds), 82, false, nullptr,
                      &report);
}

int32_t ZariWrapper::SetRoomData(const std::string& roomId,
                                 const std::map<std::string, JWRoomData>& data,
                                 int64_t& requestId) {
  return StartRequest(std::make_shared<SetRoomDataTask>(roomId, data), 85, false, &requestId);
}

int32_t ZariWrapper::SetRoomsData(const std::vector<std::string>& roomIds,
                                  const std::map<std::string, JWRoomData>& data,
                                  int64_t& requestId) {
  std::vector<std::string> effective = roomIds;
  if (effective.empty())
    GetJoinedRooms(effective);
  return StartRequest(std::make_shared<SetBatchRoomDataTask>(roomIds, data, effective), 301, false,
                      &requestId);
}

int32_t ZariWrapper::GetRoomData(const std::string& roomId,
                                 const std::vector<std::string>& keys,
                                 int64_t& requestId) {
  ActionReport report{"GetRoomData", roomId};
  return StartRequest(std::make_shared<GetRoomDataTask>(roomId, keys), 87, false, &requestId,
                      &report);
}

int32_t ZariWrapper::GetRoomHistoryBinaryMessage(const std::string& dbKey,
                                                 const int64_t& lastKeyMsgId,
                                                 const bool& order,
                                                 const int32_t& count) {
  return StartRequest(
      std::make_shared<GetRoomHistoryBinaryMessageTask>(dbKey, lastKeyMsgId, order, count), 94,
      false);
}

int32_t ZariWrapper::GetRoomBatchHistoryBinaryMessages(
    const std::vector<JWBatchRoomHistoryBinaryMsgInfo>& rooms) {
  return StartRequest(std::make_shared<GetRoomBatchHistoryBinMessageTask>(rooms), 97, false);
}

int32_t ZariWrapper::GetLiveStatistics(const std::string& liveId,
                                       const std::map<std::string, std::string>& params,
                                       int64_t& requestId) {
  return StartRequest(std::make_shared<GetLiveStatisticsTask>(liveId, params), 110, false,
                      &requestId);
}

int32_t ZariWrapper::GetRoomUserList(const std::vector<std::string>& roomIds,
                                     const int32_t& listParam,
                                     int64_t& requestId) {
  return StartRequest(std::make_shared<GetRoomUserListTask>(roomIds, listParam), 113, false,
                      &requestId);
}

int32_t ZariWrapper::GetRoomHistoryMessages(const std::string& roomId, const int64_t& msgId) {
  return StartRequest(std::make_shared<GetRoomHistoryMessagesTask>(roomId, msgId), 70, false);
}

void ZariWrapper::RecoverPeerMessages() {
  if (!g_zedaZUVConfig.msg_pull_enable)
    return;
  std::vector<ChatV2Pro::IdEntity> peers;
  std::vector<int64_t> lastMsgSeqIds;
  {
    std::lock_guard<std::mutex> guard(synchronizerLock_);
    for (const auto& entry : peerSynchronizers_) {
      const int64_t last = entry.second->getLastSendMsgId();
      if (last <= 0)
        continue;
      ChatV2Pro::IdEntity peer;
      peer.nickname = entry.first;
      peers.push_back(peer);
      lastMsgSeqIds.push_back(last);
    }
  }
  if (peers.empty())
    return;
  StartRequest(std::make_shared<RecoverP2PMessageTask>(peers, lastMsgSeqIds), 37, false);
}

int32_t ZariWrapper::SendRoomMessage(const std::vector<std::string>& roomIds,
                                     const std::string& content,
                                     const int32_t& priority,
                                     int64_t& msgId) {
  if (!CheckSendFrequency(priority))
    return 14;
  std::shared_ptr<SendRoomMessageTask> task;
  {
    std::lock_guard<std::mutex> taskGuard(taskLock_);
    std::vector<std::string> targetRooms = roomIds;
    if (targetRooms.empty())
      GetJoinedRooms(targetRooms);
    task = std::make_shared<SendRoomMessageTask>(targetRooms, priority, roomIds, content);
    if (!StartSendLocked(task, 50, priority, msgId))
      return 0;
  }
  return sender_->AddMsg(task);
}

int32_t ZariWrapper::SendPeerMessage(const std::vector<JwIdEntity>& peers,
                                     const std::string& content,
                                     const int32_t& priority,
                                     int64_t& msgId) {
  if (!CheckSendFrequency(priority))
    return 14;
  std::shared_ptr<SendPeerMessageTask> task;
  {
    std::lock_guard<std::mutex> taskGuard(taskLock_);
    task = std::make_shared<SendPeerMessageTask>(priority, peers, content);
    if (!StartSendLocked(task, 60, priority, msgId))
      return 0;
  }
  return sender_->AddMsg(task);
}

int32_t ZariWrapper::SendRoomBinaryMessage(const std::vector<std::string>& roomIds,
                                           const std::string& dbKey,
                                           const int64_t& keyMsgId,
                                           const char* content,
                                           const uint32_t& length,
                                           int64_t& msgId) {
  // No rate check for binary messages.
  std::shared_ptr<SendRoomBinaryMessageTask> task;
  {
    std::lock_guard<std::mutex> taskGuard(taskLock_);
    std::vector<std::string> rooms = roomIds;
    if (rooms.empty())
      GetJoinedRooms(rooms);
    task = std::make_shared<SendRoomBinaryMessageTask>(rooms, dbKey, keyMsgId, content, length);
    // The send queue takes every binary message while it is on, whatever the
    // priority: they go as priority 1.
    if (!StartSendLocked(task, 90, 1, msgId))
      return 0;
  }
  return sender_->AddMsg(task);
}

bool ZariWrapper::StartSendLocked(const std::shared_ptr<SendMessageTaskBase>& task,
                                  int32_t cmdId,
                                  int32_t priority,
                                  int64_t& msgId) {
  task->sendOnly = false;
  task->needAuth = false;
  task->cmdId = cmdId;
  task->channelSelect = channel;
  msgId = task->GetMsgId();
  // The path is recorded now: the task's end reads the record, not the
  // setting, which a configuration answer may change meanwhile.
  const bool viaSender = g_zedaZUVConfig.msg_send_retry_enable && priority == 1;
  task->SetViaSender(viaSender);
  if (!viaSender)
    NetworkService::GetInstance()->StartTask(task);
  return viaSender;
}

int32_t ZariWrapper::AddMsgTimer(const int64_t& msgId) {
  sender_->AckUpTo(msgId);
  return 0;
}

void ZariWrapper::StartAcknowledgement(const std::shared_ptr<CGITask>& task,
                                       uint32_t taskId,
                                       int32_t cmdId) {
  // Sent under the sequence of the push it answers.
  task->taskId = taskId;
  StartRequest(task, cmdId, true);
}

void ZariWrapper::SendPong(uint32_t taskId) {
  StartAcknowledgement(std::make_shared<PongTask>(), taskId, 21);
}

void ZariWrapper::SendRecvRoomMessageResp(uint32_t taskId,
                                          const int64_t& msgId,
                                          const int64_t& msgSeqId,
                                          const int64_t& preMsgSeqId) {
  StartAcknowledgement(std::make_shared<RecvRoomMessageRespTask>(msgId, msgSeqId, preMsgSeqId),
                       taskId, 53);
}

void ZariWrapper::SendRecvPeerMessageResp(uint32_t taskId,
                                          const int64_t& msgId,
                                          const int64_t& msgSeqId,
                                          const int64_t& preMsgSeqId) {
  StartAcknowledgement(std::make_shared<RecvPeerMessageRespTask>(msgId, msgSeqId, preMsgSeqId),
                       taskId, 63);
}

void ZariWrapper::SendRecvRoomBinaryMessageResp(uint32_t taskId,
                                                const std::string& msgId,
                                                const int64_t& msgSeqId,
                                                const int64_t& preMsgSeqId) {
  StartAcknowledgement(
      std::make_shared<RecvRoomBinaryMessageRespTask>(msgId, msgSeqId, preMsgSeqId), taskId, 93);
}

void ZariWrapper::SendRoomDataNoticeResp(uint32_t taskId, const int64_t& msgId) {
  StartAcknowledgement(std::make_shared<RoomDataNoticeRespTask>(msgId), taskId, 300);
}

void ZariWrapper::UpdateRoomUserCount(const std::string& roomId, int32_t count, bool absolute) {
  bool inserted = false;
  {
    std::lock_guard<std::mutex> guard(joinedRoomLock_);
    auto it = joinedRooms.find(roomId);
    if (it == joinedRooms.end()) {
      JoinedRoom& room = joinedRooms[roomId];
      room.joinType = 1;
      room.userCount = count < 0 ? 0 : count;
      inserted = true;
    } else if (absolute) {
      it->second.userCount = count < 0 ? 0 : count;
    } else {
      const int64_t sum = static_cast<int64_t>(it->second.userCount) + count;
      it->second.userCount = static_cast<int32_t>(sum < 0 ? 0 : (sum > INT32_MAX ? INT32_MAX : sum));
    }
    if (inserted) {
      joinedRoomCache.clear();
      joinedRoomText.clear();
    }
  }
}

void ZariWrapper::DecreaseRoomUserCount(const std::string& roomId, int32_t count) {
  std::lock_guard<std::mutex> guard(joinedRoomLock_);
  auto it = joinedRooms.find(roomId);
  if (it == joinedRooms.end())
    return;
  const int64_t left = static_cast<int64_t>(it->second.userCount) - count;
  it->second.userCount = static_cast<int32_t>(left < 0 ? 0 : (left > INT32_MAX ? INT32_MAX : left));
}

bool ZariWrapper::IsRoomJoined(const std::string& roomId) {
  std::lock_guard<std::mutex> guard(joinedRoomLock_);
  return joinedRooms.count(roomId) != 0;
}

void ZariWrapper::ClearJoinedRooms() {
  std::lock_guard<std::mutex> guard(joinedRoomLock_);
  joinedRooms.clear();
  joinedRoomCache.clear();
  joinedRoomText.clear();
}

void ZariWrapper::StopTimerAndFailPending() {
  timer_->Stop();
  sender_->FailAll();
}

}  // namespace jw_chat
