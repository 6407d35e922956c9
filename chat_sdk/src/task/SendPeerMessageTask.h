#ifndef QUILLET_TASK_SEND_PEER_MESSAGE_TASK_H_
#define QUILLET_TASK_SEND_PEER_MESSAGE_TASK_H_

#include <cstdint>
#include <string>
#include <vector>

#include "ChatTypes.h"
#include "proto/ChatV2ProMessage.h"
#include "task/SendMessageTaskBase.h"

namespace jw_chat {

// Sends one text message to users; one answer per receiver, matched by
// nickname, since this protocol names peers by nickname.
class SendPeerMessageTask
    : public SendMessageTask<ChatV2Pro::SendPeerMessage, ChatV2Pro::SendPeerMessageResp> {
 public:
  SendPeerMessageTask(const int32_t& priority, const std::vector<JwIdEntity>& receivers,
                      const std::string& content);
  ~SendPeerMessageTask() override;


 private:
  void LogAnswer(uint32_t taskId, int32_t errorCode, int32_t channelSelect,
                 const std::string& answerText) override;
  void Deliver() override;
  void onSendPeerMessageResponse();
  void reportSendResult();
};

}  // namespace jw_chat

#endif  // QUILLET_TASK_SEND_PEER_MESSAGE_TASK_H_
