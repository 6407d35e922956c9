#ifndef QUILLET_TASK_PONG_TASK_H_
#define QUILLET_TASK_PONG_TASK_H_

#include <cstdint>

#include "task/CGITask.h"

namespace jw_chat {

// Answers the server's ping: an empty body under the ping's sequence.
class PongTask : public CGITask {
 public:
  PongTask() : CGITask(0) {}

  bool Req2Buf(uint32_t, void*, base_chat::AutoBuffer&, base_chat::AutoBuffer&, int32_t&,
               const int32_t) override {
    return true;
  }
  int32_t Buf2Resp(uint32_t, void*, const base_chat::AutoBuffer&, const base_chat::AutoBuffer&,
                   int32_t&, const int32_t) override {
    return 0;
  }
  int32_t OnTaskEnd(uint32_t, void*, int32_t, int32_t) override { return 0; }
};

}  // namespace jw_chat

#endif  // QUILLET_TASK_PONG_TASK_H_
