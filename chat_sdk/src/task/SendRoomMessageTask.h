#ifndef QUILLET_TASK_SEND_ROOM_MESSAGE_TASK_H_
#define QUILLET_TASK_SEND_ROOM_MESSAGE_TASK_H_

#include <cstdint>
#include <string>
#include <vector>

#include "proto/ChatV2ProMessage.h"
#include "task/SendMessageTaskBase.h"

namespace jw_chat {

// Sends one text message to rooms; one answer per room.
class SendRoomMessageTask : public SendMessageTaskBase {
 public:
  // `targetRooms` is `roomIds`, or every joined room when that list is empty.
  SendRoomMessageTask(const std::vector<std::string>& targetRooms, const int32_t& priority,
                      const std::vector<std::string>& roomIds, const std::string& content);
  ~SendRoomMessageTask() override;

  bool Req2Buf(uint32_t taskId, void* userContext, base_chat::AutoBuffer& out,
               base_chat::AutoBuffer& extend, int32_t& errorCode,
               const int32_t channelSelect) override;
  int32_t Buf2Resp(uint32_t taskId, void* userContext, const base_chat::AutoBuffer& in,
                   const base_chat::AutoBuffer& extend, int32_t& errorCode,
                   const int32_t channelSelect) override;
  int64_t GetMsgId() override { return req.clientMsgId; }

  const ChatV2Pro::SendRoomMessage& request() const { return req; }

 private:
  void FailAnswer(int32_t code, const std::string& message) override;
  void Deliver() override;
  void onSendRoomMessageResponse();
  void reportSendResult();

  ChatV2Pro::SendRoomMessage req;
  ChatV2Pro::SendRoomMessageResp resp;
  std::vector<std::string> targetRooms;
};

}  // namespace jw_chat

#endif  // QUILLET_TASK_SEND_ROOM_MESSAGE_TASK_H_
