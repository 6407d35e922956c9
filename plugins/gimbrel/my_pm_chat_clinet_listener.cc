#include "plugins/gimbrel/my_pm_chat_clinet_listener.h"

#include <utility>

#include "plugins/gimbrel/zari_event_json.h"

namespace ems {

MyPMChatClinetListener::MyPMChatClinetListener(EventCallback callback)
    : callback_(std::move(callback)) {}

MyPMChatClinetListener::~MyPMChatClinetListener() = default;

void MyPMChatClinetListener::Send(const std::string& name, const Json::Value& data) {
  if (callback_)
    callback_(name, data);
}

void MyPMChatClinetListener::OnNetStatusResp(const PMNetStatusResp& resp) {
  Send("onNetStatusChanged", gimbrel::NetStatusEvent(resp));
}

void MyPMChatClinetListener::OnLoginResp(const PMLoginResp& resp) {
  Send("onLoginResponse", gimbrel::LoginEvent(resp));
}

void MyPMChatClinetListener::OnLogoutNotice(const PMLogoutNotice& notice) {
  Send("onLogoutNotice", gimbrel::LogoutEvent(notice));
}

void MyPMChatClinetListener::OnJoinRoomResp(const PMJoinRoomResp& resp) {
  Send("onJoinRoomResponse", gimbrel::JoinRoomEvent(resp));
}

void MyPMChatClinetListener::OnJoinRoomNotice(const PMJoinRoomNotice& notice) {
  Send("onJoinRoomNotice", gimbrel::JoinRoomNoticeEvent(notice));
}

void MyPMChatClinetListener::OnRoomMetaData(const PMRoomMetaData&) {}

void MyPMChatClinetListener::OnRoomUserList(const PMRoomUserList& list) {
  Send("onRecvRoomUserList", gimbrel::RoomUserListEvent(list));
}

void MyPMChatClinetListener::OnRoomTopic(const PMRoomTopic&) {}

void MyPMChatClinetListener::OnLeaveRoomResp(const PMLeaveRoomResp& resp) {
  Send("onLeaveRoomResponse", gimbrel::LeaveRoomEvent(resp));
}

void MyPMChatClinetListener::OnLeaveRoomNotice(const PMLeaveRoomNotice&) {}

void MyPMChatClinetListener::OnRoomChatMessage(const PMRoomChatMessage& message) {
  Send("onRecvRoomMessage", gimbrel::RoomMessageEvent(message));
}

void MyPMChatClinetListener::OnRoomBinaryMessage(const PMRoomBinaryMessage& message) {
  Send("onRecvRoomBinMessageNotice", gimbrel::RoomBinaryMessageEvent(message));
}

void MyPMChatClinetListener::OnSendRoomMessageResp(const PMSendRoomMessageResp& resp) {
  Send("onSendRoomMessageResponse", gimbrel::SendRoomMessageEvent(resp));
}

void MyPMChatClinetListener::OnSendRoomBinaryMessageResp(const PMSendRoomBinaryMessageResp& resp) {
  Send("onSendRoomBinMessageResp", gimbrel::SendRoomBinaryMessageEvent(resp));
}

void MyPMChatClinetListener::OnPeerChatMessage(const PMPeerChatMessage&) {}

void MyPMChatClinetListener::OnSendPeerMessageResp(const PMSendPeerMessageResp&) {}

void MyPMChatClinetListener::OnKickoutNotice(const PMKickoutNotice& notice) {
  Send("onKickoutNotice", gimbrel::KickoutEvent(notice));
}

void MyPMChatClinetListener::OnRoomHistoryMessages(const PMRoomHistoryMessages&) {}

void MyPMChatClinetListener::OnRoomHistoryBinaryMessages(
    const PMRoomHistoryBinaryMessages& messages) {
  // Counted before any of the event is built: past the bound the page gets
  // the error answer and no messages, as for a history the SDK ends.
  if (gimbrel::HistoryEventTextBound(messages.messages) > gimbrel::kMaxEventTextBytes) {
    Send("onGetRoomHistoryBinMessageResp", gimbrel::TooLargeHistoryAnswerEvent());
    Send("onGetRoomHistoryBinMessageNotice", Json::Value(Json::nullValue));
    return;
  }
  Send("onGetRoomHistoryBinMessageResp", gimbrel::HistoryAnswerEvent(messages));
  Send("onGetRoomHistoryBinMessageNotice", gimbrel::HistoryMessagesEvent(messages));
}

void MyPMChatClinetListener::OnGetRoomBatchHistoryBinaryMsgResp(
    const PMGetRoomBatchHistoryBinaryMsgResp& resp) {
  if (gimbrel::BatchHistoryEventTextBound(resp) > gimbrel::kMaxEventTextBytes) {
    Send("onGetRoomBatchHistoryBinaryMessagesResponse", gimbrel::TooLargeBatchHistoryEvent(resp));
    return;
  }
  Send("onGetRoomBatchHistoryBinaryMessagesResponse", gimbrel::BatchHistoryEvent(resp));
}

void MyPMChatClinetListener::OnMuteRoomResp(const jw_chat::PMArray<PMMuteRoomResp>&) {}

void MyPMChatClinetListener::OnGetRoomMuteStatusResp(
    const jw_chat::PMArray<PMGetRoomMuteStatusResp>&) {}

void MyPMChatClinetListener::OnMuteRoomNotice(const PMMuteRoomNotice&) {}

void MyPMChatClinetListener::OnSetRoomDataResp(const PMSetRoomDataResp&) {}

void MyPMChatClinetListener::OnSetRoomsDataResp(const PMSetRoomsDataResp&) {}

void MyPMChatClinetListener::OnRoomDataUpdateNotice(const PMRoomDataUpdateNotice&) {}

void MyPMChatClinetListener::OnGetRoomDataResp(const PMGetRoomDataResp&) {}

void MyPMChatClinetListener::OnGetLiveStatisticsResponse(const PMGetLiveStatisticsResponse&) {}

void MyPMChatClinetListener::OnGetRoomUserListResponse(const PMGetRoomUserListResponse&) {}

void MyPMChatClinetListener::OnRoomUserCountNotice(const PMRoomUserCountNotice&) {}

void MyPMChatClinetListener::OnCDNQulityTestResult(
    const std::map<std::string, PMCDNQulityTestResult>&) {}

}  // namespace ems
