/*
 * Fills the acknowledgement of one peer message under task id 0, with the message id both as a
 * number and as decimal text.
 */
#include "task/RecvPeerMessageRespTask.h"

namespace jw_chat {

RecvPeerMessageRespTask::RecvPeerMessageRespTask(const int64_t& msgId, const int64_t& msgSeqId,
                                                 const int64_t& preMsgSeqId)
    : RequestOnlyTask(0, "taskId: %_, error_code: %_, channel_select: %_, task: %_\n") {
  req.msgId = msgId;
  req.msgIdText = std::to_string(msgId);
  req.msgSeqId = msgSeqId;
  req.preMsgSeqId = preMsgSeqId;
}

}  // namespace jw_chat
