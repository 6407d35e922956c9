/*
 * Fills the acknowledgement of one room message under task id 0, giving the message id twice, as a
 * number and as decimal text.
 */
#include "task/RecvRoomMessageRespTask.h"

namespace jw_chat {

RecvRoomMessageRespTask::RecvRoomMessageRespTask(const int64_t& msgId, const int64_t& msgSeqId,
                                                 const int64_t& preMsgSeqId)
    : RequestOnlyTask(0, "taskId: %d, error_code: %d, channel_select: %d, task: %s\n") {
  req.msgId = msgId;
  req.msgIdText = std::to_string(msgId);
  req.msgSeqId = msgSeqId;
  req.preMsgSeqId = preMsgSeqId;
}

}  // namespace jw_chat
