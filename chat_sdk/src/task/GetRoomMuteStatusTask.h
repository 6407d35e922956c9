// Reads the mute status of rooms; one callback with a record per room.
#ifndef QUILLET_TASK_GET_ROOM_MUTE_STATUS_TASK_H_
#define QUILLET_TASK_GET_ROOM_MUTE_STATUS_TASK_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "JWTaskItems.h"
#include "proto/ChatV2ProMute.h"
#include "task/SingleAnswerTask.h"

namespace jw_chat {

using JWTaskGetRoomMuteStatusResp =
    JWTaskItem<JWCallBack::JWGetRoomMuteStatusResp, &JWCallBack::OnGetRoomMuteStatusResp>;

class GetRoomMuteStatusTask
    : public SingleAnswerTask<ChatV2Pro::RoomMuteStatus, ChatV2Pro::RoomMuteStatusResp> {
 public:
  explicit GetRoomMuteStatusTask(const std::vector<std::string>& roomIds);

 private:
  void OnAnswer() override;
};

}  // namespace jw_chat

#endif  // QUILLET_TASK_GET_ROOM_MUTE_STATUS_TASK_H_
