// Mutes or unmutes rooms; one callback with a record per room.
#ifndef QUILLET_TASK_MUTE_ROOM_TASK_H_
#define QUILLET_TASK_MUTE_ROOM_TASK_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "JWTaskItems.h"
#include "proto/ChatV2ProMute.h"
#include "task/SingleAnswerTask.h"

namespace jw_chat {

using JWTaskMuteRoomResp = JWTaskItem<JWCallBack::JWMuteRoomResp, &JWCallBack::OnMuteRoomResp>;

class MuteRoomTask : public SingleAnswerTask<ChatV2Pro::MuteRoom, ChatV2Pro::MuteRoomResp> {
 public:
  MuteRoomTask(const std::vector<std::string>& roomIds, int32_t flag);

 private:
  void OnAnswer() override;
};

}  // namespace jw_chat

#endif  // QUILLET_TASK_MUTE_ROOM_TASK_H_
