/*
 * Copies a room id and two message sequence ids unchanged into the request of its RequestOnlyTask
 * base, and gives that base the format of its log line.
 */
#include "task/GetRoomMissingBinaryMessageTask.h"

namespace jw_chat {

GetRoomMissingBinaryMessageTask::GetRoomMissingBinaryMessageTask(const std::string& roomId,
                                                                 const int64_t& lastMsgSeqId,
                                                                 const int64_t& msgSeqId)
    : RequestOnlyTask("taskId: %d, _error_code: %d, _channel_select: %d, task: %s\n") {
  req.roomId = roomId;
  req.lastMsgSeqId = lastMsgSeqId;
  req.msgSeqId = msgSeqId;
}

}  // namespace jw_chat
