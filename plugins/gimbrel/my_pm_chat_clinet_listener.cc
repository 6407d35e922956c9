/*
 * Turns the chat client's callbacks into named page events with styled JSON text. A forwarded
 * callback wraps its payload in a writer function; Send measures that text and then either has
 * SendText build it and pass it on, or reports the drop with the size. The two history callbacks
 * add a small replacement when their text is too large, so the page still gets an answer. It all
 * happens synchronously inside the SDK's callback, which is why the writers may hold the payload
 * by reference, and why a slow callable holds up the SDK's delivery.
 */
#include "plugins/gimbrel/my_pm_chat_clinet_listener.h"

#include <algorithm>
#include <utility>

namespace ems {

using gimbrel::StyledTextWriter;

MyPMChatClinetListener::MyPMChatClinetListener(EventCallback callback, DropCallback dropped)
    : callback_(std::move(callback)), dropped_(std::move(dropped)) {}

MyPMChatClinetListener::~MyPMChatClinetListener() = default;

bool MyPMChatClinetListener::Send(const std::string& name, const gimbrel::EventWriter& write) {
  // The writer runs once to count and, if the size is allowed, again to build, so it has to
  // produce the same text both times and must not change anything it reads.
  const size_t size = gimbrel::EventTextSize(write);
  // A text of exactly the bound is still sent; one character more is dropped.
  if (size > gimbrel::kMaxEventTextBytes) {
    if (dropped_)
      dropped_(name, size);
    // Tells the caller that the page got nothing under this name, so that it can send a
    // substitute.
    return false;
  }
  SendText(name, write);
  return true;
}

void MyPMChatClinetListener::SendText(const std::string& name,
                                      const gimbrel::EventWriter& write) {
  // The text is built only when there is somebody to take it. No size is checked here: callers
  // have measured the text already or pass a short replacement. With an empty callable Send still
  // returns true, since true means "not too large" and not "delivered".
  if (callback_)
    callback_(name, gimbrel::EventText(write));
}

void MyPMChatClinetListener::OnNetStatusResp(const PMNetStatusResp& resp) {
  Send("onNetStatusChanged",
       [&](StyledTextWriter& w) { gimbrel::WriteNetStatusEvent(w, resp); });
}

void MyPMChatClinetListener::OnLoginResp(const PMLoginResp& resp) {
  Send("onLoginResponse", [&](StyledTextWriter& w) { gimbrel::WriteLoginEvent(w, resp); });
}

void MyPMChatClinetListener::OnLogoutNotice(const PMLogoutNotice& notice) {
  Send("onLogoutNotice", [&](StyledTextWriter& w) { gimbrel::WriteLogoutEvent(w, notice); });
}

void MyPMChatClinetListener::OnJoinRoomResp(const PMJoinRoomResp& resp) {
  Send("onJoinRoomResponse", [&](StyledTextWriter& w) { gimbrel::WriteJoinRoomEvent(w, resp); });
}

void MyPMChatClinetListener::OnJoinRoomNotice(const PMJoinRoomNotice& notice) {
  Send("onJoinRoomNotice",
       [&](StyledTextWriter& w) { gimbrel::WriteJoinRoomNoticeEvent(w, notice); });
}

void MyPMChatClinetListener::OnRoomMetaData(const PMRoomMetaData&) {}

void MyPMChatClinetListener::OnRoomUserList(const PMRoomUserList& list) {
  Send("onRecvRoomUserList",
       [&](StyledTextWriter& w) { gimbrel::WriteRoomUserListEvent(w, list); });
}

void MyPMChatClinetListener::OnRoomTopic(const PMRoomTopic&) {}

void MyPMChatClinetListener::OnLeaveRoomResp(const PMLeaveRoomResp& resp) {
  Send("onLeaveRoomResponse", [&](StyledTextWriter& w) { gimbrel::WriteLeaveRoomEvent(w, resp); });
}

void MyPMChatClinetListener::OnLeaveRoomNotice(const PMLeaveRoomNotice&) {}

void MyPMChatClinetListener::OnRoomChatMessage(const PMRoomChatMessage& message) {
  Send("onRecvRoomMessage",
       [&](StyledTextWriter& w) { gimbrel::WriteRoomMessageEvent(w, message); });
}

void MyPMChatClinetListener::OnRoomBinaryMessage(const PMRoomBinaryMessage& message) {
  Send("onRecvRoomBinMessageNotice",
       [&](StyledTextWriter& w) { gimbrel::WriteRoomBinaryMessageEvent(w, message); });
}

void MyPMChatClinetListener::OnSendRoomMessageResp(const PMSendRoomMessageResp& resp) {
  Send("onSendRoomMessageResponse",
       [&](StyledTextWriter& w) { gimbrel::WriteSendRoomMessageEvent(w, resp); });
}

void MyPMChatClinetListener::OnSendRoomBinaryMessageResp(const PMSendRoomBinaryMessageResp& resp) {
  Send("onSendRoomBinMessageResp",
       [&](StyledTextWriter& w) { gimbrel::WriteSendRoomBinaryMessageEvent(w, resp); });
}

void MyPMChatClinetListener::OnPeerChatMessage(const PMPeerChatMessage&) {}

void MyPMChatClinetListener::OnSendPeerMessageResp(const PMSendPeerMessageResp&) {}

void MyPMChatClinetListener::OnKickoutNotice(const PMKickoutNotice& notice) {
  Send("onKickoutNotice", [&](StyledTextWriter& w) { gimbrel::WriteKickoutEvent(w, notice); });
}

void MyPMChatClinetListener::OnRoomHistoryMessages(const PMRoomHistoryMessages&) {}

// One SDK callback becomes two page events, first the answer and then the messages, and both are
// sent in that order on either path below.
void MyPMChatClinetListener::OnRoomHistoryBinaryMessages(
    const PMRoomHistoryBinaryMessages& messages) {
  const gimbrel::EventWriter answer = [&](StyledTextWriter& w) {
    gimbrel::WriteHistoryAnswerEvent(w, messages);
  };
  const gimbrel::EventWriter list = [&](StyledTextWriter& w) {
    gimbrel::WriteHistoryMessagesEvent(w, messages);
  };
  // Both texts are counted before either is built: past the bound the page
  // gets the error answer and no messages, as for a history the SDK ends.
  const size_t answer_size = gimbrel::EventTextSize(answer);
  // Measured even when the answer alone is already too large, so that the drop report can give the
  // larger of the two sizes.
  const size_t list_size = gimbrel::EventTextSize(list);
  if (answer_size > gimbrel::kMaxEventTextBytes || list_size > gimbrel::kMaxEventTextBytes) {
    // Reported once for the pair, under the name of the messages event, even if it was the answer
    // that went past the bound.
    if (dropped_)
      dropped_("onGetRoomHistoryBinMessageNotice", std::max(answer_size, list_size));
    SendText("onGetRoomHistoryBinMessageResp",
             [](StyledTextWriter& w) { gimbrel::WriteTooLargeHistoryAnswerEvent(w); });
    // A JSON null takes the place of the list, so a page that waits for the second event still
    // receives it.
    SendText("onGetRoomHistoryBinMessageNotice", [](StyledTextWriter& w) { w.Null(); });
    return;
  }
  // Send would count both texts a second time and could not treat them as a pair, hence the direct
  // calls.
  SendText("onGetRoomHistoryBinMessageResp", answer);
  SendText("onGetRoomHistoryBinMessageNotice", list);
}

void MyPMChatClinetListener::OnGetRoomBatchHistoryBinaryMsgResp(
    const PMGetRoomBatchHistoryBinaryMsgResp& resp) {
  // By the time Send returns false it has already reported the drop, so only the substitute is
  // left to do. It goes out under the same event name and is still written from the response.
  if (!Send("onGetRoomBatchHistoryBinaryMessagesResponse",
            [&](StyledTextWriter& w) { gimbrel::WriteBatchHistoryEvent(w, resp); })) {
    SendText("onGetRoomBatchHistoryBinaryMessagesResponse",
             [&](StyledTextWriter& w) { gimbrel::WriteTooLargeBatchHistoryEvent(w, resp); });
  }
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
