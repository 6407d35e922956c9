#ifndef QUILLET_TASK_RECV_PEER_MESSAGE_RESP_TASK_H_
#define QUILLET_TASK_RECV_PEER_MESSAGE_RESP_TASK_H_

#include <cstdint>
#include <string>

#include "proto/ChatV2ProMessage.h"
#include "task/RequestOnlyTask.h"

namespace jw_chat {

// Acknowledges a pushed peer message; sent with the push's sequence.
class RecvPeerMessageRespTask : public RequestOnlyTask<ChatV2Pro::RecvPeerMessageResp> {
 public:
  RecvPeerMessageRespTask(const int64_t& msgId, const int64_t& msgSeqId, const int64_t& preMsgSeqId);
};

}  // namespace jw_chat

#endif  // QUILLET_TASK_RECV_PEER_MESSAGE_RESP_TASK_H_
