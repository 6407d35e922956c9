// Internal twin of the host's listener: the same callbacks in the same order,
// with payloads that hold std::vector and JwIdEntity.
#ifndef QUILLET_JWCALLBACK_H_
#define QUILLET_JWCALLBACK_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ChatTypes.h"

namespace jw_chat {

// Common base of the callback payloads. It has no data; the virtual destructor lets a payload be
// deleted through a JWResp pointer with its strings and containers released. Structs that serve
// only as rows inside a payload don't derive from it.
class JWResp {
 public:
  virtual ~JWResp() {}
};

// Result of one probed URL.
struct CDNQulityTestResult {
  // A list, so one result can carry several codes; empty until something is added.
  std::vector<int32_t> errorCodes;
  std::string ip;
  float successRate = 0.0f;
  uint32_t dnsTimeMs = 0;
  uint32_t connectTimeMs = 0;
  uint32_t totalTimeMs = 0;
};

// Declares the payloads together with the callbacks that take them. Numbers and flags start at
// zero or false, so a field the sender leaves unset reads as that and never as garbage. Payloads
// are passed by const reference, and an implementation that needs one after the call has to copy
// it.
class JWCallBack {
 public:
  struct JWNetStatusResp : JWResp {
    int32_t netStatus = 0;
  };
  struct JWLoginResp : JWResp {
    int32_t code = 0;
    std::string info;
    JwIdEntity user;
  };
  struct JWLogoutNotice : JWResp {
    int32_t code = 0;
    std::string info;
    JwIdEntity user;
    // The only logout field that may hold several values; it goes to the host as an array in the
    // same order.
    std::vector<std::string> roomIds;
  };
  struct JWJoinRoomResp : JWResp {
    int32_t code = 0;
    std::string info;
    std::string roomId;
    JwIdEntity user;
  };
  // Has no code, unlike the response to a join: it carries just the info text, the room and the
  // user.
  struct JWJoinRoomNotice : JWResp {
    std::string info;
    std::string roomId;
    JwIdEntity user;
  };
  struct JWRoomMetaData : JWResp {
    int32_t code = 0;
    std::string roomId;
    // May hold any keys; PMSDKCallBack forwards only "number" and "topic", so other entries stay
    // internal.
    std::map<std::string, std::string> metaData;
  };
  struct JWRoomUserList : JWResp {
    int32_t code = 0;
    std::vector<JwIdEntity> users;
    std::string roomId;
  };
  struct JWRoomTopic : JWResp {
    int32_t code = 0;
    std::string topic;
    std::string roomId;
  };
  struct JWLeaveRoomResp : JWResp {
    int32_t code = 0;
    std::string info;
    JwIdEntity user;
    std::string roomId;
  };
  struct JWLeaveRoomNotice : JWResp {
    JwIdEntity user;
    std::string info;
    std::string roomId;
  };
  // Used both for a message delivered by itself and as the element of a history response, where it
  // is held by value.
  struct JWRoomChatMessage : JWResp {
    int32_t priority = 0;
    int64_t timestamp = 0;
    int64_t msgId = 0;
    JwIdEntity from;
    std::string content;
    std::string roomId;
  };
  struct JWRoomBinaryMessage : JWResp {
    int32_t unused = 0;  // never set; kept for the record's shape
    int64_t timestamp = 0;
    std::string roomId;
    JwIdEntity from;
    std::string dbKey;
    int64_t keyMsgId = 0;
    int64_t msgId = 0;
    // Owns the bytes that the host's message points to. Changing, moving or freeing this vector
    // while the listener runs would invalidate that pointer. Its size is handed over as a 32-bit
    // length.
    std::vector<char> content;
  };
  struct JWSendRoomMessageResp : JWResp {
    int32_t code = 0;
    std::string info;
    JwIdEntity from;
    std::string toRoomId;
    int64_t msgId = 0;
    int64_t preMsgId = 0;
    int64_t timestamp = 0;
  };
  // One row of the response below, with its own code and info. It is a plain struct without the
  // JWResp base, as it travels only inside the results vector.
  struct JWRoomBinaryMsgResult {
    std::string id;
    int32_t code = 0;
    std::string info;
  };
  struct JWSendRoomBinaryMessageResp : JWResp {
    int32_t code = 0;
    std::string info;
    std::string dbKey;
    int64_t msgId = 0;
    // Kept apart from keyMsgId below; both are sent to the host, each in the field of the same
    // name.
    int64_t requestKeyMsgId = 0;
    int64_t keyMsgId = 0;
    int64_t timestamp = 0;
    // Rows are matched to their subject by the id string in each one, not by position in roomIds.
    std::vector<JWRoomBinaryMsgResult> results;
    std::vector<std::string> roomIds;
  };
  struct JWPeerChatMessage : JWResp {
    int64_t msgId = 0;
    int64_t timestamp = 0;
    int32_t priority = 0;
    JwIdEntity from;
    JwIdEntity to;
    std::string content;
  };
  struct JWSendPeerMessageResp : JWResp {
    int32_t code = 0;
    std::string info;
    JwIdEntity from;
    JwIdEntity to;
    int64_t msgId = 0;
    int64_t preMsgId = 0;
    int64_t timestamp = 0;
  };
  struct JWKickoutNotice : JWResp {
    int32_t code = 0;
    std::string info;
  };
  struct JWGetRoomHistoryMessagesResp : JWResp {
    int32_t code = 0;
    std::string info;
    std::vector<JWRoomChatMessage> messages;
  };
  // Doubles as the whole payload of one history callback and as a group in the batch response, so
  // a change to it affects both.
  struct JWGetRoomHistoryBinaryMessagesResp : JWResp {
    int32_t code = 0;
    std::string info;
    std::string dbKey;
    bool order = false;
    int64_t traceId = 0;
    // Each element owns its content, so a response with many messages owns all their bytes until
    // it is destroyed.
    std::vector<JWRoomBinaryMessage> messages;
  };
  struct JWGetRoomBatchHistoryBinaryMsgResp : JWResp {
    int32_t code = 0;
    std::string info;
    int64_t traceId = 0;
    // Sorted by key, which sets the order the host sees. The key isn't forwarded, so each group's
    // dbKey has to be filled for the host to tell the groups apart.
    std::map<std::string, JWGetRoomHistoryBinaryMessagesResp> groups;
  };
  struct JWMuteRoomResult {
    int32_t code = 0;
    std::string info;
    std::string roomId;
  };
  // Has no overall code: success or failure is stated per room in the rows, so two rooms can end
  // with different codes in one response.
  struct JWMuteRoomResp : JWResp {
    std::vector<JWMuteRoomResult> results;
  };
  // Adds a status to the fields of a mute result. The code and the status are separate values and
  // should be read separately.
  struct JWRoomMuteStatus {
    int32_t code = 0;
    std::string info;
    std::string roomId;
    int32_t status = 0;
  };
  struct JWGetRoomMuteStatusResp : JWResp {
    std::vector<JWRoomMuteStatus> results;
  };
  struct JWMuteRoomNotice : JWResp {
    int32_t code = 0;
    std::string roomId;
    JwIdEntity user;
  };
  struct JWSetRoomDataResp : JWResp {
    std::string roomId;
    int64_t requestId = 0;
    int32_t code = 0;
    std::string info;
    int64_t msgId = 0;
    // Names only; the values that belong to these keys aren't part of this response.
    std::vector<std::string> keys;
  };
  // Combines ids for the request as a whole with one full JWSetRoomDataResp per row, each of which
  // has a requestId and msgId of its own that must be filled separately.
  struct JWSetRoomsDataResp : JWResp {
    int64_t requestId = 0;
    int64_t msgId = 0;
    std::vector<JWSetRoomDataResp> results;
  };
  struct JWRoomDataNotice : JWResp {
    std::string roomId;
    int64_t msgId = 0;
    JwIdEntity from;
    // Maps a data key to its JWRoomData, whose flag and value are both converted for the host.
    std::map<std::string, JWRoomData> data;
  };
  struct JWGetRoomDataResp : JWResp {
    int64_t requestId = 0;
    std::string roomId;
    int32_t code = 0;
    std::string info;
    std::map<std::string, JWRoomData> data;
  };
  struct JWGetLiveStatisticsResp : JWResp {
    int64_t requestId = 0;
    std::string key;
    // Travels beside data below, which has the same type; mixing up the two maps would compile
    // without complaint.
    std::map<std::string, std::string> params;
    int32_t code = 0;
    std::string info;
    int64_t traceId = 0;
    std::map<std::string, std::string> data;
  };
  struct JWGetRoomUserListResp : JWResp {
    int64_t requestId = 0;
    int32_t code = 0;
    std::string info;
    int64_t traceId = 0;
    std::map<std::string, int32_t> values;
  };
  // Just a map from string to count, with no code or info; a string that is absent is unreported,
  // which differs from an entry with count 0.
  struct JWRoomUserCountNotice : JWResp {
    std::map<std::string, int32_t> counts;
  };

  // Virtual so that an implementation can be destroyed through a JWCallBack pointer.
  virtual ~JWCallBack() {}

  // Every callback from here on is pure virtual, so each implementation must handle all of them,
  // and adding one breaks the build of any class that is instantiated without it.
  virtual void OnNetStatusResp(const JWNetStatusResp& resp) = 0;
  virtual void OnLoginResp(const JWLoginResp& resp) = 0;
  virtual void OnLogoutNotice(const JWLogoutNotice& notice) = 0;
  virtual void OnJoinRoomResp(const JWJoinRoomResp& resp) = 0;
  virtual void OnJoinRoomNotice(const JWJoinRoomNotice& notice) = 0;
  virtual void OnRoomMetaData(const JWRoomMetaData& data) = 0;
  virtual void OnRoomUserList(const JWRoomUserList& list) = 0;
  virtual void OnRoomTopic(const JWRoomTopic& topic) = 0;
  virtual void OnLeaveRoomResp(const JWLeaveRoomResp& resp) = 0;
  virtual void OnLeaveRoomNotice(const JWLeaveRoomNotice& notice) = 0;
  virtual void OnRoomChatMessage(const JWRoomChatMessage& message) = 0;
  virtual void OnRoomBinaryMessage(const JWRoomBinaryMessage& message) = 0;
  virtual void OnSendRoomMessageResp(const JWSendRoomMessageResp& resp) = 0;
  virtual void OnSendRoomBinaryMessageResp(const JWSendRoomBinaryMessageResp& resp) = 0;
  virtual void OnPeerChatMessage(const JWPeerChatMessage& message) = 0;
  virtual void OnSendPeerMessageResp(const JWSendPeerMessageResp& resp) = 0;
  virtual void OnKickoutNotice(const JWKickoutNotice& notice) = 0;
  virtual void OnGetRoomHistoryMessagesResp(const JWGetRoomHistoryMessagesResp& resp) = 0;
  virtual void OnGetRoomHistoryBinaryMessagesResp(
      const JWGetRoomHistoryBinaryMessagesResp& resp) = 0;
  virtual void OnGetRoomBatchHistoryBinaryMsgResp(
      const JWGetRoomBatchHistoryBinaryMsgResp& resp) = 0;
  virtual void OnMuteRoomResp(const JWMuteRoomResp& resp) = 0;
  virtual void OnGetRoomMuteStatusResp(const JWGetRoomMuteStatusResp& resp) = 0;
  virtual void OnMuteRoomNotice(const JWMuteRoomNotice& notice) = 0;
  virtual void OnSetRoomDataResp(const JWSetRoomDataResp& resp) = 0;
  virtual void OnSetRoomsDataResp(const JWSetRoomsDataResp& resp) = 0;
  virtual void OnRoomDataNotice(const JWRoomDataNotice& notice) = 0;
  virtual void OnGetRoomDataResp(const JWGetRoomDataResp& resp) = 0;
  virtual void OnGetLiveStatisticsResp(const JWGetLiveStatisticsResp& resp) = 0;
  virtual void OnGetRoomUserListResp(const JWGetRoomUserListResp& resp) = 0;
  virtual void OnRoomUserCountNotice(const JWRoomUserCountNotice& notice) = 0;
  // The one callback whose argument isn't a JWResp payload: it takes the map of results itself.
  virtual void OnCDNQulityTestResult(const std::map<std::string, CDNQulityTestResult>& results) = 0;
};

}  // namespace jw_chat

#endif  // QUILLET_JWCALLBACK_H_
