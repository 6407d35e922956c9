// Converts each internal payload into the host's payload and calls the
// listener under the client's lock.
#ifndef QUILLET_IMCORE_PMSDKCALLBACK_H_
#define QUILLET_IMCORE_PMSDKCALLBACK_H_

#include "JWCallBack.h"
#include "jw_chat/PMChatClient.h"

namespace jw_chat {

// Sits between the internal layer, which calls it through JWCallBack, and the host's listener. It
// has no fields: the target is looked up through PMClientConcrete at each event, so one instance
// goes on working when the client or its listener is replaced. Since the base methods are pure
// virtual, a callback added there must be overridden here, or this class can no longer be
// instantiated.
class PMSDKCallBack : public JWCallBack {
 public:
  void OnNetStatusResp(const JWNetStatusResp& resp) override;
  void OnLoginResp(const JWLoginResp& resp) override;
  void OnLogoutNotice(const JWLogoutNotice& notice) override;
  void OnJoinRoomResp(const JWJoinRoomResp& resp) override;
  void OnJoinRoomNotice(const JWJoinRoomNotice& notice) override;
  // Narrows the metadata to two known keys before the host sees it.
  void OnRoomMetaData(const JWRoomMetaData& data) override;
  void OnRoomUserList(const JWRoomUserList& list) override;
  void OnRoomTopic(const JWRoomTopic& topic) override;
  void OnLeaveRoomResp(const JWLeaveRoomResp& resp) override;
  void OnLeaveRoomNotice(const JWLeaveRoomNotice& notice) override;
  void OnRoomChatMessage(const JWRoomChatMessage& message) override;
  // The host's message borrows its bytes from this argument, which must stay alive and unchanged
  // until the call returns.
  void OnRoomBinaryMessage(const JWRoomBinaryMessage& message) override;
  void OnSendRoomMessageResp(const JWSendRoomMessageResp& resp) override;
  void OnSendRoomBinaryMessageResp(const JWSendRoomBinaryMessageResp& resp) override;
  void OnPeerChatMessage(const JWPeerChatMessage& message) override;
  void OnSendPeerMessageResp(const JWSendPeerMessageResp& resp) override;
  void OnKickoutNotice(const JWKickoutNotice& notice) override;
  void OnGetRoomHistoryMessagesResp(const JWGetRoomHistoryMessagesResp& resp) override;
  void OnGetRoomHistoryBinaryMessagesResp(const JWGetRoomHistoryBinaryMessagesResp& resp) override;
  // Has the same borrowing rule for the content of every message in every group, so the whole
  // response has to outlive the call.
  void OnGetRoomBatchHistoryBinaryMsgResp(const JWGetRoomBatchHistoryBinaryMsgResp& resp) override;
  void OnMuteRoomResp(const JWMuteRoomResp& resp) override;
  void OnGetRoomMuteStatusResp(const JWGetRoomMuteStatusResp& resp) override;
  void OnMuteRoomNotice(const JWMuteRoomNotice& notice) override;
  void OnSetRoomDataResp(const JWSetRoomDataResp& resp) override;
  void OnSetRoomsDataResp(const JWSetRoomsDataResp& resp) override;
  void OnRoomDataNotice(const JWRoomDataNotice& notice) override;
  void OnGetRoomDataResp(const JWGetRoomDataResp& resp) override;
  void OnGetLiveStatisticsResp(const JWGetLiveStatisticsResp& resp) override;
  void OnGetRoomUserListResp(const JWGetRoomUserListResp& resp) override;
  void OnRoomUserCountNotice(const JWRoomUserCountNotice& notice) override;
  // Takes the map directly, with no payload struct around it, as the base declares it.
  void OnCDNQulityTestResult(const std::map<std::string, CDNQulityTestResult>& results) override;
};

// Conversions, exposed for the benchmarks.
PMChatClientListener::PMRoomHistoryBinaryMessages ToPublic(
    const JWCallBack::JWGetRoomHistoryBinaryMessagesResp& resp);

}  // namespace jw_chat

#endif  // QUILLET_IMCORE_PMSDKCALLBACK_H_
