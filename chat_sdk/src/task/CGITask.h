#ifndef QUILLET_TASK_CGI_TASK_H_
#define QUILLET_TASK_CGI_TASK_H_

#include <cstdint>
#include <string>

#include "longlink/auto_buffer.h"
#include "task/LogReport.h"
#include "task/TaskBase.h"

namespace Json {
class Value;
}

namespace jw_chat {

// The base of every task. The network service calls the three operations on
// the kit's thread.
class CGITask : public virtual TaskBase {
 public:
  // A fresh task id from GenTaskId.
  CGITask();
  explicit CGITask(const uint32_t& taskId);
  ~CGITask() override;

  virtual bool Req2Buf(uint32_t taskId, void* userContext, base_chat::AutoBuffer& out,
                       base_chat::AutoBuffer& extend, int32_t& errorCode,
                       const int32_t channelSelect) = 0;
  virtual int32_t Buf2Resp(uint32_t taskId, void* userContext, const base_chat::AutoBuffer& in,
                           const base_chat::AutoBuffer& extend, int32_t& errorCode,
                           const int32_t channelSelect) = 0;
  virtual int32_t OnTaskEnd(uint32_t taskId, void* userContext, int32_t errorType,
                            int32_t errorCode) = 0;

  uint32_t taskId;
  int32_t channelSelect = 0;
  int32_t cmdId = 0;
  bool needAuth = false;
  bool sendOnly = true;
  LogReport report;
  int32_t retryCount = 3;
};

// The failure text of a task that ended without an answer:
// "errorType: T errorCode: C".
std::string TaskFailureText(int32_t errorType, int32_t errorCode);

// The decode-error answer: a failed or refused body is delivered as
// CodeErrUnknown with this text.
constexpr const char* kDecodeErrorText = "decode error";

// Pushes a receive report: "priority" -1, the given "from", "to" and
// "callback", "rcv_time", "code" and "msg" (the result code's name), plus the
// extra members, as one compact JSON line to the report log.
void PushRecvReport(const std::string& from, const std::string& to, const std::string& callback,
                    int32_t reportCode, int32_t resultCode, const Json::Value* extra = nullptr);

}  // namespace jw_chat

#endif  // QUILLET_TASK_CGI_TASK_H_
