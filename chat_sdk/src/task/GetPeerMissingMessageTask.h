#ifndef QUILLET_TASK_GET_PEER_MISSING_MESSAGE_TASK_H_
#define QUILLET_TASK_GET_PEER_MISSING_MESSAGE_TASK_H_

#include <cstdint>
#include <string>

#include "proto/ChatV2ProHistory.h"
#include "task/RequestOnlyTask.h"

namespace jw_chat {

// Asks for a missing range of a peer conversation; it arrives as notices.
class GetPeerMissingMessageTask : public RequestOnlyTask<ChatV2Pro::GetPeerMissingMessage> {
 public:
  GetPeerMissingMessageTask(const std::string& nickname, const std::string& jwId, const int64_t& seqIdBegin, const int64_t& seqIdEnd);
};

}  // namespace jw_chat

#endif  // QUILLET_TASK_GET_PEER_MISSING_MESSAGE_TASK_H_
