// Writes data items of one room; one callback and a send report.
#ifndef QUILLET_TASK_SET_ROOM_DATA_TASK_H_
#define QUILLET_TASK_SET_ROOM_DATA_TASK_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ChatTypes.h"
#include "JWTaskItems.h"
#include "proto/ChatV2ProRoomData.h"
#include "task/SingleAnswerTask.h"

namespace jw_chat {

using JWTaskSetRoomDataResp =
    JWTaskItem<JWCallBack::JWSetRoomDataResp, &JWCallBack::OnSetRoomDataResp>;

// The item of a room data map in its wire form.
ChatV2Pro::RoomDataItem ToRoomDataItem(const JWRoomData& data);

class SetRoomDataTask
    : public SingleAnswerTask<ChatV2Pro::SetRoomData, ChatV2Pro::SetRoomDataResp> {
 public:
  SetRoomDataTask(const std::string& roomId, const std::map<std::string, JWRoomData>& data);

 private:
  void OnSending() override;
  void OnAnswer() override;

  std::string sendTimeText;
  int64_t sendTime = 0;
};

}  // namespace jw_chat

#endif  // QUILLET_TASK_SET_ROOM_DATA_TASK_H_
