// The chat client's listener: fourteen of its callbacks become page events,
// the others do nothing. Callbacks run on the SDK's delivery thread while the
// client holds its listener lock.
#ifndef PLUGINS_GIMBREL_MY_PM_CHAT_CLINET_LISTENER_H_
#define PLUGINS_GIMBREL_MY_PM_CHAT_CLINET_LISTENER_H_

#include <cstddef>
#include <functional>
#include <map>
#include <string>

#include "jw_chat/PMChatClient.h"
#include "plugins/gimbrel/zari_event_json.h"

namespace ems {

class MyPMChatClinetListener : public jw_chat::PMChatClientListener {
 public:
  // (event name, event data as its styled JSON text); an empty callable
  // drops the events.
  using EventCallback = std::function<void(const std::string&, const std::string&)>;
  // (event name, the length its text would have had): an event past
  // gimbrel::kMaxEventTextBytes, not sent. Called once per such event.
  using DropCallback = std::function<void(const std::string&, size_t)>;

  MyPMChatClinetListener(EventCallback callback, DropCallback dropped);
  ~MyPMChatClinetListener() override;

  void OnNetStatusResp(const PMNetStatusResp& resp) override;
  void OnLoginResp(const PMLoginResp& resp) override;
  void OnLogoutNotice(const PMLogoutNotice& notice) override;
  void OnJoinRoomResp(const PMJoinRoomResp& resp) override;
  void OnJoinRoomNotice(const PMJoinRoomNotice& notice) override;
  void OnRoomMetaData(const PMRoomMetaData& data) override;
  void OnRoomUserList(const PMRoomUserList& list) override;
  void OnRoomTopic(const PMRoomTopic& topic) override;
  void OnLeaveRoomResp(const PMLeaveRoomResp& resp) override;
  void OnLeaveRoomNotice(const PMLeaveRoomNotice& notice) override;
  void OnRoomChatMessage(const PMRoomChatMessage& message) override;
  void OnRoomBinaryMessage(const PMRoomBinaryMessage& message) override;
  void OnSendRoomMessageResp(const PMSendRoomMessageResp& resp) override;
  void OnSendRoomBinaryMessageResp(const PMSendRoomBinaryMessageResp& resp) override;
  void OnPeerChatMessage(const PMPeerChatMessage& message) override;
  void OnSendPeerMessageResp(const PMSendPeerMessageResp& resp) override;
  void OnKickoutNotice(const PMKickoutNotice& notice) override;
  void OnRoomHistoryMessages(const PMRoomHistoryMessages& messages) override;
  void OnRoomHistoryBinaryMessages(const PMRoomHistoryBinaryMessages& messages) override;
  void OnGetRoomBatchHistoryBinaryMsgResp(const PMGetRoomBatchHistoryBinaryMsgResp& resp) override;
  void OnMuteRoomResp(const jw_chat::PMArray<PMMuteRoomResp>& resp) override;
  void OnGetRoomMuteStatusResp(const jw_chat::PMArray<PMGetRoomMuteStatusResp>& resp) override;
  void OnMuteRoomNotice(const PMMuteRoomNotice& notice) override;
  void OnSetRoomDataResp(const PMSetRoomDataResp& resp) override;
  void OnSetRoomsDataResp(const PMSetRoomsDataResp& resp) override;
  void OnRoomDataUpdateNotice(const PMRoomDataUpdateNotice& notice) override;
  void OnGetRoomDataResp(const PMGetRoomDataResp& resp) override;
  void OnGetLiveStatisticsResponse(const PMGetLiveStatisticsResponse& resp) override;
  void OnGetRoomUserListResponse(const PMGetRoomUserListResponse& resp) override;
  void OnRoomUserCountNotice(const PMRoomUserCountNotice& notice) override;
  void OnCDNQulityTestResult(const std::map<std::string, PMCDNQulityTestResult>& results) override;

 private:
  // Counts the event's text first; past the bound nothing of it is built and
  // the drop is reported instead. False when it was dropped.
  bool Send(const std::string& name, const gimbrel::EventWriter& write);
  void SendText(const std::string& name, const gimbrel::EventWriter& write);

  EventCallback callback_;
  DropCallback dropped_;
};

}  // namespace ems

#endif  // PLUGINS_GIMBREL_MY_PM_CHAT_CLINET_LISTENER_H_
