// The shape shared by the request tasks that end in one callback: the request
// is logged and encoded, the answer decoded by the decode rule of
// DecodeAnswer, and the finishing routine runs once, for the answer or for
// the kit's end without one.
#ifndef QUILLET_TASK_SINGLE_ANSWER_TASK_H_
#define QUILLET_TASK_SINGLE_ANSWER_TASK_H_

#include <cstdint>
#include <mutex>

#include "longlink/kit_log.h"
#include "task/CGITask.h"

namespace jw_chat {

template <typename Req, typename Resp>
class SingleAnswerTask : public CGITask {
 public:
  bool Req2Buf(uint32_t taskId, void* /*userContext*/, base_chat::AutoBuffer& out,
               base_chat::AutoBuffer& /*extend*/, int32_t& errorCode,
               const int32_t channelSelect) override {
    OnSending();
    if (base_chat::log::IsEnabled(base_chat::log::kInfo)) {
      ZLOG_INFO("taskId: %d, _error_code: %d, _channel_select: %d, task: %s\n", taskId, errorCode,
                channelSelect, Tars2String(req));
    }
    return Tars2Buf(req, out);
  }

  int32_t Buf2Resp(uint32_t taskId, void* /*userContext*/, const base_chat::AutoBuffer& in,
                   const base_chat::AutoBuffer& /*extend*/, int32_t& errorCode,
                   const int32_t channelSelect) override {
    std::lock_guard<std::mutex> guard(lock_);
    if (answered)
      return 0;
    ZLOG_INFO("taskId: %_, error_code: %_, _channel_select: %_, inbuffer.Length(): %_\n", taskId,
              errorCode, channelSelect, in.Length());
    DecodeAnswer(resp, in, errorCode);
    if (base_chat::log::IsEnabled(base_chat::log::kInfo)) {
      ZLOG_INFO("taskId: %d, errorCode: %d, channel_select: %d, task: %s\n", taskId, errorCode,
                channelSelect, ShownValue(resp));
    }
    Finish();
    return 0;
  }

  int32_t OnTaskEnd(uint32_t /*taskId*/, void* /*userContext*/, int32_t errorType,
                    int32_t errorCode) override {
    std::lock_guard<std::mutex> guard(lock_);
    if (answered || EngineReleased())
      return 0;
    resp.code = 100;
    resp.message = TaskFailureText(errorType, errorCode);
    Finish();
    return 0;
  }

 protected:
  // Runs before each encoding of the request (a resend encodes again).
  virtual void OnSending() {}
  // Delivers the answer in `resp`; runs once, under the task's lock.
  virtual void OnAnswer() = 0;

  Req req;
  Resp resp;

 private:
  void Finish() {
    answered = true;
    OnAnswer();
  }

  std::mutex lock_;
  bool answered = false;
};

}  // namespace jw_chat

#endif  // QUILLET_TASK_SINGLE_ANSWER_TASK_H_
