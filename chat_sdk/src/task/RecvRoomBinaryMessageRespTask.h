#ifndef QUILLET_TASK_RECV_ROOM_BINARY_MESSAGE_RESP_TASK_H_
#define QUILLET_TASK_RECV_ROOM_BINARY_MESSAGE_RESP_TASK_H_

#include <cstdint>
#include <string>

#include "proto/ChatV2ProMessage.h"
#include "task/RequestOnlyTask.h"

namespace jw_chat {

// Acknowledges a pushed binary room message; sent with the push's sequence.
class RecvRoomBinaryMessageRespTask : public RequestOnlyTask<ChatV2Pro::RecvRoomBinMessageResp> {
 public:
  RecvRoomBinaryMessageRespTask(const std::string& msgId, const int64_t& msgSeqId, const int64_t& preMsgSeqId);
};

}  // namespace jw_chat

#endif  // QUILLET_TASK_RECV_ROOM_BINARY_MESSAGE_RESP_TASK_H_
