#ifndef QUILLET_TASK_RECOVER_P2P_MESSAGE_TASK_H_
#define QUILLET_TASK_RECOVER_P2P_MESSAGE_TASK_H_

#include <cstdint>
#include <string>
#include <vector>

#include "proto/ChatV2ProRoom.h"
#include "task/RequestOnlyTask.h"

namespace jw_chat {

// Asks after a login for the peer messages missed in every known conversation;
// they arrive as notices.
class RecoverP2PMessageTask : public RequestOnlyTask<ChatV2Pro::RecoverPeer> {
 public:
  RecoverP2PMessageTask(const std::vector<ChatV2Pro::IdEntity>& peers, const std::vector<int64_t>& lastMsgSeqIds);
};

}  // namespace jw_chat

#endif  // QUILLET_TASK_RECOVER_P2P_MESSAGE_TASK_H_
