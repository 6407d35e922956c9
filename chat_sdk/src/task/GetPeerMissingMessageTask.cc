/*
 * Copies the peer's nickname and id and both sequence bounds into the request as given; the base
 * class gets a format string that takes four values, the task last.
 */
#include "task/GetPeerMissingMessageTask.h"

namespace jw_chat {

GetPeerMissingMessageTask::GetPeerMissingMessageTask(const std::string& nickname,
                                                     const std::string& jwId,
                                                     const int64_t& seqIdBegin,
                                                     const int64_t& seqIdEnd)
    : RequestOnlyTask("taskId: %d, _error_code: %d, _channel_select: %d, task: %s\n") {
  req.peer.nickname = nickname;
  req.peer.jwId = jwId;
  req.seqIdBegin = seqIdBegin;
  req.seqIdEnd = seqIdEnd;
}

}  // namespace jw_chat
