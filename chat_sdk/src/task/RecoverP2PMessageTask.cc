/*
 * Copies the peers and their last message sequence ids into the request; the null format keeps
 * encoding from logging it.
 */
#include "task/RecoverP2PMessageTask.h"

namespace jw_chat {

RecoverP2PMessageTask::RecoverP2PMessageTask(const std::vector<ChatV2Pro::IdEntity>& peers,
                                             const std::vector<int64_t>& lastMsgSeqIds)
    : RequestOnlyTask(nullptr) {
  req.peers = peers;
  req.lastMsgSeqIds = lastMsgSeqIds;
}

}  // namespace jw_chat
