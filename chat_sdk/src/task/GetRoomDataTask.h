// Reads data items of one room; one callback and a receive report.
#ifndef QUILLET_TASK_GET_ROOM_DATA_TASK_H_
#define QUILLET_TASK_GET_ROOM_DATA_TASK_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "JWTaskItems.h"
#include "proto/ChatV2ProRoomData.h"
#include "task/SingleAnswerTask.h"

namespace jw_chat {

using JWTaskGetRoomDataResp =
    JWTaskItem<JWCallBack::JWGetRoomDataResp, &JWCallBack::OnGetRoomDataResp>;

class GetRoomDataTask
    : public SingleAnswerTask<ChatV2Pro::GetRoomData, ChatV2Pro::GetRoomDataResp> {
 public:
  GetRoomDataTask(const std::string& roomId, const std::vector<std::string>& keys);

 private:
  void OnAnswer() override;
};

}  // namespace jw_chat

#endif  // QUILLET_TASK_GET_ROOM_DATA_TASK_H_
