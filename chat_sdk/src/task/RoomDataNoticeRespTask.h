#ifndef QUILLET_TASK_ROOM_DATA_NOTICE_RESP_TASK_H_
#define QUILLET_TASK_ROOM_DATA_NOTICE_RESP_TASK_H_

#include <cstdint>
#include <string>

#include "proto/ChatV2ProMessage.h"
#include "task/RequestOnlyTask.h"

namespace jw_chat {

// Acknowledges a room-data notice that asked for it.
class RoomDataNoticeRespTask : public RequestOnlyTask<ChatV2Pro::RoomDataNoticeResp> {
 public:
  RoomDataNoticeRespTask(const int64_t& msgId);
};

}  // namespace jw_chat

#endif  // QUILLET_TASK_ROOM_DATA_NOTICE_RESP_TASK_H_
