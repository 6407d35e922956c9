/*
 * Copies a room id and both ends of a sequence range into the request and logs them as a warning;
 * ShownText is applied to the logged room id only.
 */
#include "task/GetRoomMissingMessageTask.h"

namespace jw_chat {

GetRoomMissingMessageTask::GetRoomMissingMessageTask(const std::string& roomId,
                                                     const int64_t& seqIdBegin,
                                                     const int64_t& seqIdEnd)
    : RequestOnlyTask("taskId: %d, _error_code: %d, _channel_select: %d, task: %s\n") {
  req.roomId = roomId;
  req.seqIdBegin = seqIdBegin;
  req.seqIdEnd = seqIdEnd;
  ZLOG_WARN("roomId: %_, seqIdBegin: %_, seqIdEnd: %_", ShownText(roomId), seqIdBegin, seqIdEnd);
}

}  // namespace jw_chat
