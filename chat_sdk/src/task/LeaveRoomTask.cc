/*
 * Sends one leave request for several rooms, then drops their local state and posts an item for
 * each. Buf2Resp and OnTaskEnd both lead to onLeaveRoomResponse; lock_ and answered make sure that
 * only the first of them does. The answer is taken as a whole, so the items of one request share
 * the same code and text.
 */
#include "task/LeaveRoomTask.h"

#include "JWTaskItems.h"
#include "ZariWrapper.h"
#include "longlink/kit_log.h"

namespace jw_chat {

LeaveRoomTask::LeaveRoomTask(const std::vector<std::string>& roomIds) {
  req.roomIds = roomIds;
}

LeaveRoomTask::~LeaveRoomTask() = default;

bool LeaveRoomTask::Req2Buf(uint32_t taskId, void* /*userContext*/, base_chat::AutoBuffer& out,
                            base_chat::AutoBuffer& /*extend*/, int32_t& errorCode,
                            const int32_t channelSelect) {
  if (base_chat::log::IsEnabled(base_chat::log::kInfo)) {
    ZLOG_INFO("taskId: %d, error_code: %d, channel_select: %d, task: %s\n", taskId, errorCode,
              channelSelect, Tars2String(req));
  }
  return Tars2Buf(req, out);
}

int32_t LeaveRoomTask::Buf2Resp(uint32_t taskId, void* /*userContext*/,
                                const base_chat::AutoBuffer& in,
                                const base_chat::AutoBuffer& /*extend*/, int32_t& errorCode,
                                const int32_t channelSelect) {
  std::lock_guard<std::mutex> guard(lock_);
  if (answered)
    return 0;
  // The result of decoding is not looked at, because the rooms are dropped and the host is
  // answered in either case.
  DecodeAnswer(resp, in, errorCode);
  if (base_chat::log::IsEnabled(base_chat::log::kInfo)) {
    ZLOG_INFO("taskId: %d, error_code: %d, channel_select: %d, task: %s\n", taskId, errorCode,
              channelSelect, ShownValue(resp));
  }
  onLeaveRoomResponse();
  return 0;
}

int32_t LeaveRoomTask::OnTaskEnd(uint32_t /*taskId*/, void* /*userContext*/, int32_t errorType,
                                 int32_t errorCode) {
  // Covers both the check of answered and the response below; otherwise an answer arriving on
  // another thread could pass the same check and post the items twice.
  std::lock_guard<std::mutex> guard(lock_);
  if (answered || EngineReleased())
    return 0;
  resp.code = 100;
  resp.message = TaskFailureText(errorType, errorCode);
  onLeaveRoomResponse();
  return 0;
}

// Has no check of answered itself: the caller must hold lock_ and have made that check. An empty
// room list posts nothing but still marks the task as answered.
void LeaveRoomTask::onLeaveRoomResponse() {
  ZariWrapper* engine = ZariWrapper::GetInstance();
  JwIdEntity user;
  user.nickname = engine->Profile().GetLiveInfo().nickname;
  user.jwId = engine->Profile().GetJwId();
  // The rooms' synchronizers go before the host hears of the leave, so that a
  // join made from the leave callback starts the rooms afresh.
  for (const std::string& roomId : req.roomIds)
    engine->Sync().RemoveRoom(roomId);
  for (const std::string& roomId : req.roomIds) {
    // Comes before PostItem for the same reason as the synchronizers: the room must be gone by the
    // time its callback can run.
    engine->Rooms().Remove(roomId);
    auto item = std::make_shared<JWTaskLeaveRoomResp>();
    item->resp.code = resp.code;
    item->resp.info = resp.message;
    item->resp.user = user;
    item->resp.roomId = roomId;
    PostItem(item);
  }
  answered = true;
}

}  // namespace jw_chat
