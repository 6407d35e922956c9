// Writes one set of data items into several rooms; one callback with a result per room.
#ifndef QUILLET_TASK_SET_BATCH_ROOM_DATA_TASK_H_
#define QUILLET_TASK_SET_BATCH_ROOM_DATA_TASK_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ChatTypes.h"
#include "JWTaskItems.h"
#include "proto/ChatV2ProRoomData.h"
#include "task/SingleAnswerTask.h"

namespace jw_chat {

using JWTaskSetRoomsDataResp =
    JWTaskItem<JWCallBack::JWSetRoomsDataResp, &JWCallBack::OnSetRoomsDataResp>;

class SetBatchRoomDataTask
    : public SingleAnswerTask<ChatV2Pro::SetBatchRoomData, ChatV2Pro::SetBatchRoomDataResp> {
 public:
  // `effectiveRooms` are the rooms the results cover when `rooms` is empty
  // (the joined rooms when the task was built); the request carries `rooms`.
  SetBatchRoomDataTask(const std::vector<std::string>& rooms,
                       const std::map<std::string, JWRoomData>& data,
                       const std::vector<std::string>& effectiveRooms);

 private:
  void OnSending() override;
  void OnAnswer() override;

  std::vector<std::string> effectiveRooms_;
  std::string sendTimeText;
  int64_t sendTime = 0;
};

}  // namespace jw_chat

#endif  // QUILLET_TASK_SET_BATCH_ROOM_DATA_TASK_H_
