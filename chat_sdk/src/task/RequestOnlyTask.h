#ifndef QUILLET_TASK_REQUEST_ONLY_TASK_H_
#define QUILLET_TASK_REQUEST_ONLY_TASK_H_

#include <cstdint>

#include "longlink/kit_log.h"
#include "task/CGITask.h"

namespace jw_chat {

// A task whose answer is never read: an acknowledgement, or a request whose
// results arrive later as pushed notices. It logs and encodes its request;
// its answer and its end change nothing.
template <typename Req>
class RequestOnlyTask : public CGITask {
 public:
  // `logFormat` takes the task id, the error code, the channel select and the
  // request text; null writes no line.
  explicit RequestOnlyTask(const char* logFormat) : logFormat_(logFormat) {}
  RequestOnlyTask(const uint32_t& taskId, const char* logFormat)
      : CGITask(taskId), logFormat_(logFormat) {}

  bool Req2Buf(uint32_t taskId, void* /*userContext*/, base_chat::AutoBuffer& out,
               base_chat::AutoBuffer& /*extend*/, int32_t& errorCode,
               const int32_t channelSelect) override {
    if (logFormat_ && base_chat::log::IsEnabled(base_chat::log::kInfo))
      ZLOG_INFO(logFormat_, taskId, errorCode, channelSelect, ShownValue(req));
    return Tars2Buf(req, out);
  }
  int32_t Buf2Resp(uint32_t, void*, const base_chat::AutoBuffer&, const base_chat::AutoBuffer&,
                   int32_t&, const int32_t) override {
    return 0;
  }
  int32_t OnTaskEnd(uint32_t, void*, int32_t, int32_t) override { return 0; }

  Req req;

 private:
  const char* const logFormat_;
};

}  // namespace jw_chat

#endif  // QUILLET_TASK_REQUEST_ONLY_TASK_H_
