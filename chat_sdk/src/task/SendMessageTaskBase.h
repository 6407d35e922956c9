#ifndef QUILLET_TASK_SEND_MESSAGE_TASK_BASE_H_
#define QUILLET_TASK_SEND_MESSAGE_TASK_BASE_H_

#include <cstdint>
#include <mutex>
#include <string>

#include "ChatTypes.h"
#include "longlink/kit_log.h"
#include "task/CGITask.h"
#include "task/MsgItemBase.h"

namespace jw_chat {

// What the room and peer text sends share: the send-queue item, the task
// lock, the path record and the one delivery.
class SendMessageTaskBase : public CGITask, public MsgItemBase {
 public:
  SendMessageTaskBase();
  ~SendMessageTaskBase() override;

  int32_t sendMsg() override;
  int32_t OnTimeout() override;
  int32_t OnTaskEnd(uint32_t taskId, void* userContext, int32_t errorType,
                    int32_t errorCode) override;

  // Recorded when the engine builds the task: true when the send queue owns
  // the message, whose kit ends are then ignored.
  void SetViaSender(bool viaSender) { viaSender_ = viaSender; }
  bool ViaSender() const { return viaSender_; }

 protected:
  // With the task lock held: the answer's code and message become the
  // failure, then the delivery runs.
  virtual void FailAnswer(int32_t code, const std::string& message) = 0;
  // With the task lock held: posts the answers once and writes the report.
  virtual void Deliver() = 0;
  // With the task lock held: stamps a send (Req2Buf).
  void StampSend();
  // Ends the message in the send queue and answers the sender's identity,
  // the "from" of every answer.
  JwIdEntity AckAndSender();
  // The report members the room and peer sends share.
  void FillReport(Json::Value& report, int32_t priority, const std::string& action,
                  int32_t respCode, const std::string& respInfo, int64_t respMsgId);

  std::mutex lock_;
  bool answered = false;
  std::string sendTimeText;

 private:
  bool viaSender_ = false;
};

// The encoding, decoding and failure of one kind of send, over its request
// and answer structs.
template <typename Req, typename Resp>
class SendMessageTask : public SendMessageTaskBase {
 public:
  bool Req2Buf(uint32_t taskId, void* /*userContext*/, base_chat::AutoBuffer& out,
               base_chat::AutoBuffer& /*extend*/, int32_t& errorCode,
               const int32_t channelSelect) override {
    std::lock_guard<std::mutex> guard(lock_);
    if (base_chat::log::IsEnabled(base_chat::log::kInfo))
      ZLOG_INFO(requestLogFormat_, taskId, errorCode, channelSelect, Tars2String(req));
    StampSend();
    return Tars2Buf(req, out);
  }
  int32_t Buf2Resp(uint32_t taskId, void* /*userContext*/, const base_chat::AutoBuffer& in,
                   const base_chat::AutoBuffer& /*extend*/, int32_t& errorCode,
                   const int32_t channelSelect) override {
    std::lock_guard<std::mutex> guard(lock_);
    if (answered)
      return 0;
    DecodeAnswer(resp, in, errorCode);
    if (base_chat::log::IsEnabled(base_chat::log::kInfo))
      LogAnswer(taskId, errorCode, channelSelect, ShownValue(resp));
    Deliver();
    return 0;
  }
  int64_t GetMsgId() override { return req.clientMsgId; }

  const Req& request() const { return req; }

 protected:
  // `requestLogFormat` takes the task id, the error code, the channel select
  // and the request text.
  explicit SendMessageTask(const char* requestLogFormat) : requestLogFormat_(requestLogFormat) {}

  void FailAnswer(int32_t code, const std::string& message) override {
    resp = Resp();
    resp.code = code;
    resp.message = message;
  }
  virtual void LogAnswer(uint32_t taskId, int32_t errorCode, int32_t channelSelect,
                         const std::string& answerText) = 0;

  // The fields every answer payload shares.
  template <typename Payload>
  void FillAnswer(Payload& payload, const JwIdEntity& from, int32_t code,
                  const std::string& info) {
    payload.code = code;
    payload.info = info;
    payload.from = from;
    payload.msgId = resp.body.msgId;
    payload.preMsgId = req.clientMsgId;
    payload.timestamp = resp.body.timestamp;
  }

  Req req;
  Resp resp;

 private:
  const char* const requestLogFormat_;
};

}  // namespace jw_chat

#endif  // QUILLET_TASK_SEND_MESSAGE_TASK_BASE_H_
