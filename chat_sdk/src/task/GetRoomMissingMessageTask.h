#ifndef QUILLET_TASK_GET_ROOM_MISSING_MESSAGE_TASK_H_
#define QUILLET_TASK_GET_ROOM_MISSING_MESSAGE_TASK_H_

#include <cstdint>
#include <string>

#include "proto/ChatV2ProHistory.h"
#include "task/RequestOnlyTask.h"

namespace jw_chat {

// Asks for a missing range of a room's messages; they arrive as notices.
class GetRoomMissingMessageTask : public RequestOnlyTask<ChatV2Pro::GetRoomMissingMessage> {
 public:
  GetRoomMissingMessageTask(const std::string& roomId, const int64_t& seqIdBegin, const int64_t& seqIdEnd);
};

}  // namespace jw_chat

#endif  // QUILLET_TASK_GET_ROOM_MISSING_MESSAGE_TASK_H_
