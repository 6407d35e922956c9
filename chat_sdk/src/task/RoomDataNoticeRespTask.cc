/*
 * Acknowledges one notice by its id as decimal text, unlogged.
 */
#include "task/RoomDataNoticeRespTask.h"

namespace jw_chat {

RoomDataNoticeRespTask::RoomDataNoticeRespTask(const int64_t& msgId)
    : RequestOnlyTask(0, nullptr) {
  req.msgId = std::to_string(msgId);
}

}  // namespace jw_chat
