// Sends a binary room message: the bytes travel as Base64, built once. Ends in
// one callback with a result per answered room and the rooms left unnamed.
#ifndef QUILLET_TASK_SEND_ROOM_BINARY_MESSAGE_TASK_H_
#define QUILLET_TASK_SEND_ROOM_BINARY_MESSAGE_TASK_H_

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "JWTaskItems.h"
#include "jw_chat/PMLimits.h"
#include "proto/ChatV2ProRoomBin.h"
#include "task/SendMessageTaskBase.h"

namespace jw_chat {

using JWTaskSendRoomBinaryMessageResp =
    JWTaskItem<JWCallBack::JWSendRoomBinaryMessageResp, &JWCallBack::OnSendRoomBinaryMessageResp>;

class SendRoomBinaryMessageTask
    : public SendMessageTask<ChatV2Pro::SendRoomBinMessage, ChatV2Pro::SendRoomBinMessageResp> {
 public:
  SendRoomBinaryMessageTask(const std::vector<std::string>& roomIds,
                            const std::string& dbKey,
                            const int64_t& keyMsgId,
                            const char* data,
                            const uint32_t& length);

  bool Req2Buf(uint32_t taskId, void* userContext, base_chat::AutoBuffer& out,
               base_chat::AutoBuffer& extend, int32_t& errorCode,
               const int32_t channelSelect) override;

 private:
  void LogAnswer(uint32_t taskId, int32_t errorCode, int32_t channelSelect,
                 const std::string& answerText) override;
  void Deliver() override;
  void onSendRoomBinaryMessageResponse();

  std::set<std::string> pendingRooms;
  bool oversized = false;
};

}  // namespace jw_chat

#endif  // QUILLET_TASK_SEND_ROOM_BINARY_MESSAGE_TASK_H_
