/*
 * Asks for a mute flag on a list of rooms and turns the answer into one item, which is posted once
 * after both loops have filled it.
 */
#include "task/MuteRoomTask.h"

#include <set>

#include "ZariWrapper.h"

namespace jw_chat {

MuteRoomTask::MuteRoomTask(const std::vector<std::string>& roomIds, int32_t flag) {
  req.roomIds = roomIds;
  req.flag = flag;
}

void MuteRoomTask::OnAnswer() {
  const std::string nickname = ZariWrapper::GetInstance()->Profile().GetLiveInfo().nickname;
  auto item = std::make_shared<JWTaskMuteRoomResp>();
  std::set<std::string> answered;
  // Rooms the answer names report 1, the others 611, whatever the answer's
  // own code.
  for (const ChatV2Pro::RoomResult& result : resp.body.results) {
    item->resp.results.push_back({result.code, result.message, result.roomId});
    answered.insert(result.roomId);
    PushRecvReport(result.roomId, nickname, "OnMuteRoomResponse", 1, result.code);
  }
  // Each requested room the answer left out gets the answer's overall code. For a, b and c with
  // only b named, the item lists b, then a and c.
  for (const std::string& roomId : req.roomIds) {
    if (answered.count(roomId))
      continue;
    item->resp.results.push_back({resp.code, resp.message, roomId});
    PushRecvReport(roomId, nickname, "OnMuteRoomResponse", 611, resp.code);
  }
  PostItem(item);
}

}  // namespace jw_chat
