/*
 * Carries a send from its start to its single delivery. sendMsg hands the task to the engine, and
 * StampSend notes the time when the request is encoded. OnTaskEnd takes the task lock, turns an
 * end without an answer into a failure and calls Deliver, which the concrete task implements.
 * AckAndSender and FillReport supply parts those deliveries use.
 */
#include "task/SendMessageTaskBase.h"

#include <json/json.h>

#include <exception>

#include "ChatUtils.h"
#include "ZariWrapper.h"
#include "longlink/kit_log.h"
#include "task/ShownText.h"

namespace jw_chat {

SendMessageTaskBase::SendMessageTaskBase() = default;

SendMessageTaskBase::~SendMessageTaskBase() = default;

int32_t SendMessageTaskBase::sendMsg() {
  try {
    // shared_from_this needs a shared_ptr that already owns the task; a std::exception from here
    // or from StartTask ends as -1.
    std::shared_ptr<CGITask> self = std::dynamic_pointer_cast<CGITask>(shared_from_this());
    return ZariWrapper::GetInstance()->StartTask(self);
  } catch (const std::exception& e) {
    ZLOG_ERROR("catch exception: %_", e.what());
    return -1;
  }
}

int32_t SendMessageTaskBase::OnTimeout() {
  // Zero passes the ownership check in OnTaskEnd, so a queued message still unanswered fails with
  // code 100 and "error_type: 0 error_code: 0".
  return OnTaskEnd(0, nullptr, 0, 0);
}

int32_t SendMessageTaskBase::OnTaskEnd(uint32_t taskId, void* /*userContext*/, int32_t errorType,
                                       int32_t errorCode) {
  std::lock_guard<std::mutex> guard(lock_);
  // A message the send queue owns is ended only by its answer or the queue's
  // time-out (task id 0); the kit's end of one run changes nothing.
  if (viaSender_ && taskId != 0)
    return 0;
  if (!answered && !EngineReleased()) {
    FailAnswer(100, "error_type: " + std::to_string(errorType) +
                        " error_code: " + std::to_string(errorCode));
    Deliver();
  }
  return 0;
}

JwIdEntity SendMessageTaskBase::AckAndSender() {
  ZariWrapper* engine = ZariWrapper::GetInstance();
  engine->AddMsgTimer(GetMsgId());
  JwIdEntity from;
  from.nickname = engine->Profile().GetLiveInfo().nickname;
  from.jwId = engine->Profile().GetJwId();
  return from;
}

void SendMessageTaskBase::StampSend() {
  // A repeated send overwrites both times, so rtt counts from the latest one: stamped at 1000 ms
  // and 6000 ms, reported at 6200 ms, it is 200.
  sendTimeText = GetCurrentTimeString();
  m_sendTime = static_cast<int64_t>(GetCurrentTimeMs());
  ++m_sendCount;
}

void SendMessageTaskBase::FillReport(Json::Value& report, int32_t priority,
                                     const std::string& action, int32_t respCode,
                                     const std::string& respInfo, int64_t respMsgId) {
  report["priority"] = priority;
  report["from"] = ZariWrapper::GetInstance()->Profile().GetLiveInfo().nickname;
  report["action"] = action;
  report["snd_time"] = sendTimeText;
  report["code"] = 610;
  report["resp_code"] = respCode;
  report["resp_info"] = ShownText(respInfo);
  report["msg_id"] = std::to_string(respMsgId);
  report["rtt"] = Json::Int64(static_cast<int64_t>(GetCurrentTimeMs()) - m_sendTime);
}

}  // namespace jw_chat
