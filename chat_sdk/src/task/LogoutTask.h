/*
 * Declares the logout request as a CGITask, with overrides for encoding it, taking an answer and
 * ending. The task adds no fields of its own, so it is built without arguments, and none of the
 * three calls relies on something another left behind.
 */
#ifndef QUILLET_TASK_LOGOUT_TASK_H_
#define QUILLET_TASK_LOGOUT_TASK_H_

#include <cstdint>

#include "task/CGITask.h"

namespace jw_chat {

// Sends an empty CmdLogout and expects no answer.
class LogoutTask : public CGITask {
 public:
  LogoutTask();
  ~LogoutTask() override;

  bool Req2Buf(uint32_t taskId, void* userContext, base_chat::AutoBuffer& out,
               base_chat::AutoBuffer& extend, int32_t& errorCode,
               const int32_t channelSelect) override;
  int32_t Buf2Resp(uint32_t taskId, void* userContext, const base_chat::AutoBuffer& in,
                   const base_chat::AutoBuffer& extend, int32_t& errorCode,
                   const int32_t channelSelect) override;
  int32_t OnTaskEnd(uint32_t taskId, void* userContext, int32_t errorType,
                    int32_t errorCode) override;
};

}  // namespace jw_chat

#endif  // QUILLET_TASK_LOGOUT_TASK_H_
