// The queued callback items of the room, message and notice answers: each
// holds one payload and calls exactly one callback of JWCallBack with it on
// the delivery thread.
#ifndef QUILLET_JWTASKITEMS_H_
#define QUILLET_JWTASKITEMS_H_

#include "JWCallBack.h"
#include "JWTaskCallBack.h"
#include "proto/ChatV2ProRoomBin.h"

namespace jw_chat {

template <typename Payload, void (JWCallBack::*Callback)(const Payload&)>
class JWTaskItem : public JWTaskRespBase {
 public:
  void OnCallback(JWCallBack& callBack) override { (callBack.*Callback)(resp); }

  Payload resp;
};

// Answers of the room and message tasks.
using JWTaskJoinRoomResp = JWTaskItem<JWCallBack::JWJoinRoomResp, &JWCallBack::OnJoinRoomResp>;
using JWTaskLeaveRoomResp = JWTaskItem<JWCallBack::JWLeaveRoomResp, &JWCallBack::OnLeaveRoomResp>;
using JWTaskSendRoomMessageResp =
    JWTaskItem<JWCallBack::JWSendRoomMessageResp, &JWCallBack::OnSendRoomMessageResp>;
using JWTaskSendPeerMessageResp =
    JWTaskItem<JWCallBack::JWSendPeerMessageResp, &JWCallBack::OnSendPeerMessageResp>;
using JWTaskGetRoomHistoryMessagesResp =
    JWTaskItem<JWCallBack::JWGetRoomHistoryMessagesResp,
               &JWCallBack::OnGetRoomHistoryMessagesResp>;

// The items of the pushed notices.
using JWTaskLogoutNotice = JWTaskItem<JWCallBack::JWLogoutNotice, &JWCallBack::OnLogoutNotice>;
using JWTaskJoinRoomNotice =
    JWTaskItem<JWCallBack::JWJoinRoomNotice, &JWCallBack::OnJoinRoomNotice>;
using JWTaskRoomMetaData = JWTaskItem<JWCallBack::JWRoomMetaData, &JWCallBack::OnRoomMetaData>;
using JWTaskRoomUserList = JWTaskItem<JWCallBack::JWRoomUserList, &JWCallBack::OnRoomUserList>;
using JWTaskRoomTopic = JWTaskItem<JWCallBack::JWRoomTopic, &JWCallBack::OnRoomTopic>;
using JWTaskLeaveRoomNotice =
    JWTaskItem<JWCallBack::JWLeaveRoomNotice, &JWCallBack::OnLeaveRoomNotice>;
using JWTaskRoomChatMessage =
    JWTaskItem<JWCallBack::JWRoomChatMessage, &JWCallBack::OnRoomChatMessage>;
using JWTaskPeerChatMessage =
    JWTaskItem<JWCallBack::JWPeerChatMessage, &JWCallBack::OnPeerChatMessage>;
using JWTaskKickoutNotice = JWTaskItem<JWCallBack::JWKickoutNotice, &JWCallBack::OnKickoutNotice>;
using JWTaskMuteRoomNotice =
    JWTaskItem<JWCallBack::JWMuteRoomNotice, &JWCallBack::OnMuteRoomNotice>;
using JWTaskRoomDataNotice =
    JWTaskItem<JWCallBack::JWRoomDataNotice, &JWCallBack::OnRoomDataNotice>;
using JWTaskRoomUserCountNotice =
    JWTaskItem<JWCallBack::JWRoomUserCountNotice, &JWCallBack::OnRoomUserCountNotice>;

// Fills a binary message payload from its wire form; the Base64 content is
// decoded as far as it is valid.
void FillBinaryMessage(const ChatV2Pro::RecvRoomBinMessage& msg,
                       JWCallBack::JWRoomBinaryMessage& out);

// Logs the message before handing it on.
class JWTaskRoomBinaryMessage : public JWTaskRespBase {
 public:
  void OnCallback(JWCallBack& callBack) override;

  JWCallBack::JWRoomBinaryMessage resp;
};

}  // namespace jw_chat

#endif  // QUILLET_JWTASKITEMS_H_
