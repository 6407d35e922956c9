// Asks for the user lists of rooms; one callback, no report.
#ifndef QUILLET_TASK_GET_ROOM_USER_LIST_TASK_H_
#define QUILLET_TASK_GET_ROOM_USER_LIST_TASK_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "JWTaskItems.h"
#include "proto/ChatV2ProUserList.h"
#include "task/SingleAnswerTask.h"

namespace jw_chat {

using JWTaskGetRoomUserListResp =
    JWTaskItem<JWCallBack::JWGetRoomUserListResp, &JWCallBack::OnGetRoomUserListResp>;

class GetRoomUserListTask
    : public SingleAnswerTask<ChatV2Pro::GetRoomUserList, ChatV2Pro::GetRoomUserListResp> {
 public:
  GetRoomUserListTask(const std::vector<std::string>& roomIds, int32_t option);

 private:
  void OnAnswer() override;
};

}  // namespace jw_chat

#endif  // QUILLET_TASK_GET_ROOM_USER_LIST_TASK_H_
