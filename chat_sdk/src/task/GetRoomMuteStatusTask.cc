/*
 * Asks for the mute status of several rooms and turns the answer into a single callback item.
 * OnAnswer fills it from the states, then the per-room results, then the requested rooms neither
 * of them named, pushing one receive report per record. The item is posted last, once it is
 * complete.
 */
#include "task/GetRoomMuteStatusTask.h"

#include <set>

#include "ZariWrapper.h"

namespace jw_chat {

GetRoomMuteStatusTask::GetRoomMuteStatusTask(const std::vector<std::string>& roomIds) {
  req.roomIds = roomIds;
}

void GetRoomMuteStatusTask::OnAnswer() {
  const std::string nickname = ZariWrapper::GetInstance()->Profile().GetLiveInfo().nickname;
  const char kCallback[] = "OnGetRoomMuteStatusResponse";
  auto item = std::make_shared<JWTaskGetRoomMuteStatusResp>();
  std::set<std::string> answered;
  for (const ChatV2Pro::RoomMuteState& state : resp.body.states) {
    item->resp.results.push_back({0, "Success", state.roomId, state.status});
    answered.insert(state.roomId);
    PushRecvReport(state.roomId, nickname, kCallback, 611, 0);
  }
  for (const ChatV2Pro::RoomResult& result : resp.body.results) {
    item->resp.results.push_back({result.code, result.message, result.roomId, 0});
    answered.insert(result.roomId);
    PushRecvReport(result.roomId, nickname, kCallback, 1, result.code);
  }
  // With A, B and C requested, a state for A and a result for B, only C reaches the push below and
  // takes the code and message of the whole answer.
  for (const std::string& roomId : req.roomIds) {
    if (answered.count(roomId))
      continue;
    item->resp.results.push_back({resp.code, resp.message, roomId, 0});
    PushRecvReport(roomId, nickname, kCallback, resp.code == 0 ? 611 : 1, resp.code);
  }
  PostItem(item);
}

}  // namespace jw_chat
