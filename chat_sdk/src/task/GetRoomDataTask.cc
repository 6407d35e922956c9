/*
 * Requests the listed keys of one room and turns the answer into one item, posted before the
 * receive report. The room id comes from the request, so the item names the room whatever the
 * answer's code.
 */
#include "task/GetRoomDataTask.h"

#include "ZariWrapper.h"

namespace jw_chat {

GetRoomDataTask::GetRoomDataTask(const std::string& roomId, const std::vector<std::string>& keys) {
  req.roomId = roomId;
  req.keys = keys;
}

void GetRoomDataTask::OnAnswer() {
  auto item = std::make_shared<JWTaskGetRoomDataResp>();
  item->resp.roomId = req.roomId;
  item->resp.code = resp.code;
  item->resp.info = resp.message;
  item->resp.requestId = static_cast<int64_t>(taskId);
  for (const auto& entry : resp.body.data)
    item->resp.data[entry.first] = JWRoomData(entry.second.flag, entry.second.value);
  PostItem(item);
  PushRecvReport(req.roomId, ZariWrapper::GetInstance()->Profile().GetLiveInfo().nickname,
                 "OnGetRoomDataResponse", resp.code == 0 ? 611 : 1, resp.code);
}

}  // namespace jw_chat
