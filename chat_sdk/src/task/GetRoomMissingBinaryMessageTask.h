#ifndef QUILLET_TASK_GET_ROOM_MISSING_BINARY_MESSAGE_TASK_H_
#define QUILLET_TASK_GET_ROOM_MISSING_BINARY_MESSAGE_TASK_H_

#include <cstdint>
#include <string>

#include "proto/ChatV2ProHistory.h"
#include "task/RequestOnlyTask.h"

namespace jw_chat {

// Asks for a missing range of a room's binary messages; they arrive as notices.
class GetRoomMissingBinaryMessageTask : public RequestOnlyTask<ChatV2Pro::GetRoomMissingBinMessage> {
 public:
  GetRoomMissingBinaryMessageTask(const std::string& roomId, const int64_t& lastMsgSeqId, const int64_t& msgSeqId);
};

}  // namespace jw_chat

#endif  // QUILLET_TASK_GET_ROOM_MISSING_BINARY_MESSAGE_TASK_H_
