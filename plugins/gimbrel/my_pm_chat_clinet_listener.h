// The chat client's listener: fourteen of its callbacks become page events,
// the others do nothing. Callbacks run on the SDK's delivery thread while the
// client holds its listener lock.
#ifndef PLUGINS_GIMBREL_MY_PM_CHAT_CLINET_LISTENER_H_
#define PLUGINS_GIMBREL_MY_PM_CHAT_CLINET_LISTENER_H_

#include <json/value.h>

#include <functional>
#include <map>
#include <string>

#include "jw_chat/PMChatClient.h"

namespace ems {

class MyPMChatClinetListener : public jw_chat::PMChatClientListener {
 public:
  // (event name, event data); an empty callable drops the events.
  using EventCallback = std::function<void(const std::string&, const Json::Value&)>;

  explicit MyPMChatClinetListener(EventCallback callback);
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
  void Send(const std::string& name, const Json::Value& data);

  EventCallback callback_;
};

}  // namespace ems

#endif  // PLUGINS_GIMBREL_MY_PM_CHAT_CLINET_LISTENER_H_
