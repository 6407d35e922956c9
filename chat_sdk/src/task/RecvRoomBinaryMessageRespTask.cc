/*
 * Fills the acknowledgement of one binary room message under task id 0; the message id is already
 * text, and the two sequence ids go into the unit fields.
 */
#include "task/RecvRoomBinaryMessageRespTask.h"

namespace jw_chat {

RecvRoomBinaryMessageRespTask::RecvRoomBinaryMessageRespTask(const std::string& msgId,
                                                             const int64_t& msgSeqId,
                                                             const int64_t& preMsgSeqId)
    : RequestOnlyTask(0, "taskId: %_, error_code: %_, channel_select: %_, task: %_\n") {
  req.msgId = msgId;
  req.unitSeqId = msgSeqId;
  req.unitPrevSeqId = preMsgSeqId;
}

}  // namespace jw_chat
