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
class SendPeerMessageTask : public SendMessageTaskBase {
 public:
  SendPeerMessageTask(const int32_t& priority, const std::vector<JwIdEntity>& receivers,
                      const std::string& content);
  ~SendPeerMessageTask() override;

  bool Req2Buf(uint32_t taskId, void* userContext, base_chat::AutoBuffer& out,
               base_chat::AutoBuffer& extend, int32_t& errorCode,
               const int32_t channelSelect) override;
  int32_t Buf2Resp(uint32_t taskId, void* userContext, const base_chat::AutoBuffer& in,
                   const base_chat::AutoBuffer& extend, int32_t& errorCode,
                   const int32_t channelSelect) override;
  int64_t GetMsgId() override { return req.clientMsgId; }

  const ChatV2Pro::SendPeerMessage& request() const { return req; }

 private:
  void FailAnswer(int32_t code, const std::string& message) override;
  void Deliver() override;
  void onSendPeerMessageResponse();
  void reportSendResult();

  ChatV2Pro::SendPeerMessage req;
  ChatV2Pro::SendPeerMessageResp resp;
};

}  // namespace jw_chat

#endif  // QUILLET_TASK_SEND_PEER_MESSAGE_TASK_H_
