#ifndef QUILLET_TASK_SEND_ROOM_MESSAGE_TASK_H_
#define QUILLET_TASK_SEND_ROOM_MESSAGE_TASK_H_

#include <cstdint>
#include <string>
#include <vector>

#include "proto/ChatV2ProMessage.h"
#include "task/SendMessageTaskBase.h"

namespace jw_chat {

// Sends one text message to rooms; one answer per room.
class SendRoomMessageTask
    : public SendMessageTask<ChatV2Pro::SendRoomMessage, ChatV2Pro::SendRoomMessageResp> {
 public:
  // `targetRooms` is `roomIds`, or every joined room when that list is empty.
  SendRoomMessageTask(const std::vector<std::string>& targetRooms, const int32_t& priority,
                      const std::vector<std::string>& roomIds, const std::string& content);
  ~SendRoomMessageTask() override;


 private:
  void FailAnswer(int32_t code, const std::string& message) override;
  void LogAnswer(uint32_t taskId, int32_t errorCode, int32_t channelSelect,
                 const std::string& answerText) override;
  void Deliver() override;
  void onSendRoomMessageResponse();
  void reportSendResult();

  std::vector<std::string> targetRooms;
};

}  // namespace jw_chat

#endif  // QUILLET_TASK_SEND_ROOM_MESSAGE_TASK_H_
