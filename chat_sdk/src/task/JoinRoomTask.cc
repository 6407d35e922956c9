/*
 * Sends one join request for several rooms and turns its outcome into one posted item and one
 * receive report per room. The outcome comes either from Buf2Resp, which decodes an answer, or
 * from OnTaskEnd, which makes up a failure. Both fill resp under lock_ and then call
 * onJoinRoomResponse, and the answered flag lets only the first of them through.
 */
#include "task/JoinRoomTask.h"

#include <set>

#include "JWTaskItems.h"
#include "ZariWrapper.h"
#include "longlink/kit_log.h"

namespace jw_chat {

JoinRoomTask::JoinRoomTask(const std::vector<std::string>& roomIds,
                           const std::vector<int64_t>& lastMsgSeqIds,
                           const std::vector<int64_t>& lastBinaryMsgSeqIds, int32_t joinMode) {
  req.roomIds = roomIds;
  req.lastMsgSeqIds = lastMsgSeqIds;
  req.lastBinaryMsgSeqIds = lastBinaryMsgSeqIds;
  req.joinMode = joinMode;
}

JoinRoomTask::~JoinRoomTask() = default;

bool JoinRoomTask::Req2Buf(uint32_t taskId, void* /*userContext*/, base_chat::AutoBuffer& out,
                           base_chat::AutoBuffer& /*extend*/, int32_t& errorCode,
                           const int32_t channelSelect) {
  if (base_chat::log::IsEnabled(base_chat::log::kInfo)) {
    ZLOG_INFO("taskId: %d, _error_code: %d, _channel_select: %d, task: %s\n", taskId, errorCode,
              channelSelect, Tars2String(req));
  }
  return Tars2Buf(req, out);
}

int32_t JoinRoomTask::Buf2Resp(uint32_t taskId, void* /*userContext*/,
                               const base_chat::AutoBuffer& in,
                               const base_chat::AutoBuffer& /*extend*/, int32_t& errorCode,
                               const int32_t channelSelect) {
  ZLOG_INFO("taskId: %_, error_code: %_, _channel_select: %_, inbuffer.Length(): %_\n", taskId,
            errorCode, channelSelect, in.Length());
  // Held until the items are posted, so that a task end on another thread cannot replace resp
  // while it is being read.
  std::lock_guard<std::mutex> guard(lock_);
  if (answered)
    return 0;
  // A garbled or empty answer would otherwise read as code 0 for every room.
  localFailure = !DecodeAnswer(resp, in, errorCode);
  if (base_chat::log::IsEnabled(base_chat::log::kInfo)) {
    ZLOG_INFO("taskId: %d, errorCode: %d, channel_select: %d, task: %s\n", taskId, errorCode,
              channelSelect, ShownValue(resp));
  }
  onJoinRoomResponse();
  return 0;
}

int32_t JoinRoomTask::OnTaskEnd(uint32_t /*taskId*/, void* /*userContext*/, int32_t errorType,
                                int32_t errorCode) {
  std::lock_guard<std::mutex> guard(lock_);
  // After an answer the end of the task has nothing left to tell. With the engine released there
  // is nothing to post through, since onJoinRoomResponse works on the engine instance.
  if (answered || EngineReleased())
    return 0;
  // A join that ends without an answer is still answered for every room, so
  // that the host hears of it and the rejoin wait ends.
  resp = ChatV2Pro::JoinRoomResp();
  resp.code = 100;
  resp.message = TaskFailureText(errorType, errorCode);
  localFailure = true;
  onJoinRoomResponse();
  return 0;
}

// The caller holds lock_ and has filled resp and localFailure. The mutex is not recursive, so this
// method must not lock it again. With A and B requested and results for A and C, the items go out
// as A, C, B: A and C with their own codes, B with the code of the whole answer.
void JoinRoomTask::onJoinRoomResponse() {
  if (answered)
    return;
  ZariWrapper* engine = ZariWrapper::GetInstance();
  JwIdEntity user;
  user.nickname = engine->Profile().GetLiveInfo().nickname;
  user.jwId = engine->Profile().GetJwId();
  std::set<std::string> answeredRooms;
  for (const ChatV2Pro::RoomResult& result : resp.body.results) {
    auto item = std::make_shared<JWTaskJoinRoomResp>();
    item->resp.code = result.code;
    item->resp.info = result.message;
    item->resp.roomId = result.roomId;
    item->resp.user = user;
    PostItem(item);
    reportJoinResult(699, result.roomId, result.code);
    answeredRooms.insert(result.roomId);
  }
  for (const std::string& roomId : req.roomIds) {
    // Stands before the skip below so that the engine is told about each requested room, whether
    // the answer named it or not and whether the join succeeded or failed.
    engine->OnRoomJoined(roomId);
    if (answeredRooms.count(roomId))
      continue;
    auto item = std::make_shared<JWTaskJoinRoomResp>();
    item->resp.code = resp.code;
    // A local failure (no answer, undecodable answer) carries its text; a
    // server answer leaves the room's text empty.
    if (localFailure)
      item->resp.info = resp.message;
    item->resp.roomId = roomId;
    item->resp.user = user;
    PostItem(item);
    reportJoinResult(611, roomId, resp.code);
  }
  // Set only after the last item, still under lock_, so a later Buf2Resp or OnTaskEnd returns
  // early and no room is answered twice.
  answered = true;
}

void JoinRoomTask::reportJoinResult(int32_t reportCode, const std::string& roomId,
                                    int32_t serverCode) {
  PushRecvReport(roomId, ZariWrapper::GetInstance()->Profile().GetLiveInfo().nickname,
                 "OnJoinRoomResponse", reportCode, serverCode);
}

}  // namespace jw_chat
