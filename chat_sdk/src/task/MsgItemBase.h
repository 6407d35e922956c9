#ifndef QUILLET_TASK_MSG_ITEM_BASE_H_
#define QUILLET_TASK_MSG_ITEM_BASE_H_

#include <cstdint>

#include "ChatUtils.h"
#include "task/TaskBase.h"

namespace jw_chat {

// The second base of a send task: what the send queue needs to keep a message
// until its answer, send it again after a relogin and give it up at the end of
// its lifetime.
class MsgItemBase : public virtual TaskBase {
 public:
  MsgItemBase() : m_createTime(static_cast<int64_t>(GetCurrentTimeMs())) {}
  ~MsgItemBase() override = default;

  // The client message id.
  virtual int64_t GetMsgId() = 0;
  // (Re)starts the task under a fresh task id; 0, or -1 on failure.
  virtual int32_t sendMsg() = 0;
  // The queue gave the message up: its one failure answer unless answered.
  virtual int32_t OnTimeout() = 0;

  int64_t m_sendTime = 0;
  int64_t m_createTime;
  int32_t m_sendCount = 0;
};

}  // namespace jw_chat

#endif  // QUILLET_TASK_MSG_ITEM_BASE_H_
