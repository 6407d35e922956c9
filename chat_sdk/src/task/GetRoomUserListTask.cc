/*
 * Sends room ids and an option, and copies the answer into one callback item. The item carries the
 * task's own id as requestId, and the trace id is converted from text to a number.
 */
#include "task/GetRoomUserListTask.h"

#include "ChatUtils.h"

namespace jw_chat {

GetRoomUserListTask::GetRoomUserListTask(const std::vector<std::string>& roomIds,
                                         int32_t option) {
  req.roomIds = roomIds;
  req.option = option;
}

void GetRoomUserListTask::OnAnswer() {
  auto item = std::make_shared<JWTaskGetRoomUserListResp>();
  item->resp.requestId = static_cast<int64_t>(taskId);
  item->resp.code = resp.code;
  item->resp.info = resp.message;
  item->resp.traceId = TextToInt64(resp.body.traceId);
  item->resp.values = resp.body.entries;
  PostItem(item);
}

}  // namespace jw_chat
