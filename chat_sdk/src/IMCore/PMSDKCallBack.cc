/*
 * Each handler follows one path: it builds the host's payload on the stack from the internal one,
 * then passes a small lambda to Deliver, which finds the current client and runs the lambda on its
 * listener. Conversion finishes before the listener lock is taken, so the lock covers the host's
 * callback and not the building of the payload. Delivery is synchronous, which is what lets the
 * lambdas capture the payload by reference and lets binary messages point at bytes owned by the
 * internal payload. No handler keeps state between calls, and an event that finds no client or no
 * listener is dropped, not queued.
 */
#include "IMCore/PMSDKCallBack.h"

#include "IMCore/PMClientConcrete.h"

namespace jw_chat {
namespace {

using L = PMChatClientListener;
using J = JWCallBack;

// Base step for the handlers that report a user, and for the user list overload of ToArray. A
// default-constructed user goes through like any other, so the host gets an entity in that case
// too, not a missing one.
PMIdEntity ToPublic(const JwIdEntity& user) {
  PMIdEntity out;
  out.nickname = user.nickname;
  out.jwId = user.jwId;
  return out;
}

// Serves element types that are the same on both sides, such as the strings in room id and key
// lists. Order and duplicates are kept, and an empty vector gives an empty array.
template <typename T>
PMArray<T> ToArray(const std::vector<T>& items) {
  PMArray<T> out;
  // reserve is called only when the items exceed what the fresh array can already hold: with a
  // capacity of 0, three items lead to reserve(3), while an empty vector skips the call. The cast
  // makes the comparison signed and matches the int32_t passed to reserve.
  if (static_cast<int32_t>(items.size()) > out.capacity)
    out.reserve(static_cast<int32_t>(items.size()));
  for (const T& item : items)
    out.append(item);
  return out;
}

// Being a non-template, this overload wins over the template for a vector of JwIdEntity. The
// template would yield PMArray<JwIdEntity>, which is not the element type the host's payloads
// carry, so each user goes through ToPublic here.
PMArray<PMIdEntity> ToArray(const std::vector<JwIdEntity>& users) {
  PMArray<PMIdEntity> out;
  for (const JwIdEntity& user : users)
    out.append(ToPublic(user));
  return out;
}

// Rebuilds the map because the value types differ, though the keys stay as they are. Keys in the
// source are unique, so emplace never meets an existing entry and the result has as many entries
// as the input.
std::map<std::string, PMRoomData> ToPublic(const std::map<std::string, JWRoomData>& data) {
  std::map<std::string, PMRoomData> out;
  for (const auto& entry : data) {
    PMRoomData item;
    item.flag = entry.second.flag;
    item.value = entry.second.value;
    out.emplace(entry.first, item);
  }
  return out;
}

// The content points into the internal message, which outlives the call.
L::PMRoomBinaryMessage ToPublic(const J::JWRoomBinaryMessage& in) {
  L::PMRoomBinaryMessage out;
  out.timestamp = in.timestamp;
  out.roomId = in.roomId;
  out.from = ToPublic(in.from);
  out.dbKey = in.dbKey;
  out.msgId = in.msgId;
  out.keyMsgId = in.keyMsgId;
  // Empty content is reported as a null pointer with length 0, since data() on an empty vector may
  // or may not be null. Three bytes of content give a pointer to the first of them and length 3;
  // nothing adds a terminator, so the host has to go by length.
  out.content = in.content.empty() ? nullptr : in.content.data();
  out.length = static_cast<uint32_t>(in.content.size());
  return out;
}

// Shared by the live message handler and the history handler, so a field added here reaches the
// host on both paths. Unlike the binary form, it hands over no raw pointer into the internal
// message.
L::PMRoomChatMessage ToPublic(const J::JWRoomChatMessage& in) {
  L::PMRoomChatMessage out;
  out.timestamp = in.timestamp;
  out.msgId = in.msgId;
  out.priority = in.priority;
  out.from = ToPublic(in.from);
  out.content = in.content;
  out.roomId = in.roomId;
  return out;
}

// Used for the single-room response and for each row of the multi-room one, which keeps the two
// reports alike.
L::PMSetRoomDataResp ToPublic(const J::JWSetRoomDataResp& in) {
  L::PMSetRoomDataResp out;
  out.roomId = in.roomId;
  out.requestId = in.requestId;
  out.code = in.code;
  out.info = in.info;
  out.msgId = in.msgId;
  out.keys = ToArray(in.keys);
  return out;
}

// The one route from the handlers to the host. The lambda runs before this returns, on the thread
// that called the handler, so references it holds to the handler's locals stay valid. A listener
// that blocks therefore holds up that thread as well as anything waiting for the listener lock.
template <typename Call>
void Deliver(Call&& call) {
  // Current is null when there is no client, and the event then ends here without an error;
  // WithListener likewise does nothing when no listener is set.
  if (PMClientConcrete* client = PMClientConcrete::Current())
    client->WithListener(call);
}

}  // namespace

// Defined outside the unnamed namespace so that it has external linkage and matches the
// declaration in the header. The messages in the result borrow their bytes from the argument, so
// the result must not be used after the argument is destroyed or its contents change; passing a
// temporary and keeping the result would leave dangling pointers.
L::PMRoomHistoryBinaryMessages ToPublic(const J::JWGetRoomHistoryBinaryMessagesResp& in) {
  L::PMRoomHistoryBinaryMessages out;
  out.code = in.code;
  out.info = in.info;
  out.order = in.order;
  out.dbKey = in.dbKey;
  out.traceId = in.traceId;
  // Same rule as in ToArray: ask for room once, and only if the messages exceed the array's
  // present capacity. The template itself can't be used, because each message needs converting.
  if (static_cast<int32_t>(in.messages.size()) > out.messages.capacity)
    out.messages.reserve(static_cast<int32_t>(in.messages.size()));
  for (const J::JWRoomBinaryMessage& message : in.messages)
    out.messages.append(ToPublic(message));
  return out;
}

void PMSDKCallBack::OnNetStatusResp(const JWNetStatusResp& in) {
  L::PMNetStatusResp out;
  out.netStatus = in.netStatus;
  Deliver([&](L& l) { l.OnNetStatusResp(out); });
}

void PMSDKCallBack::OnLoginResp(const JWLoginResp& in) {
  L::PMLoginResp out;
  out.code = in.code;
  out.info = in.info;
  out.user = ToPublic(in.user);
  Deliver([&](L& l) { l.OnLoginResp(out); });
}

// Carries the list of rooms along with the user; an empty list still produces the notice.
void PMSDKCallBack::OnLogoutNotice(const JWLogoutNotice& in) {
  L::PMLogoutNotice out;
  out.code = in.code;
  out.info = in.info;
  out.user = ToPublic(in.user);
  out.roomIds = ToArray(in.roomIds);
  Deliver([&](L& l) { l.OnLogoutNotice(out); });
}

void PMSDKCallBack::OnJoinRoomResp(const JWJoinRoomResp& in) {
  L::PMJoinRoomResp out;
  out.code = in.code;
  out.info = in.info;
  out.roomId = in.roomId;
  out.user = ToPublic(in.user);
  Deliver([&](L& l) { l.OnJoinRoomResp(out); });
}

void PMSDKCallBack::OnJoinRoomNotice(const JWJoinRoomNotice& in) {
  L::PMJoinRoomNotice out;
  out.info = in.info;
  out.roomId = in.roomId;
  out.user = ToPublic(in.user);
  Deliver([&](L& l) { l.OnJoinRoomNotice(out); });
}

// Passes on a filtered view of the room's metadata rather than the whole map.
void PMSDKCallBack::OnRoomMetaData(const JWRoomMetaData& in) {
  L::PMRoomMetaData out;
  out.code = in.code;
  out.roomId = in.roomId;
  for (const auto& entry : in.metaData) {
    // Only these two keys reach the host, matched exactly and with case. A map holding "number",
    // "topic" and "owner" arrives with two entries, and one with neither key arrives empty, though
    // the callback is still made. A new key has to be added here before a host can see it.
    if (entry.first == "number" || entry.first == "topic")
      out.metaData.insert(entry);
  }
  Deliver([&](L& l) { l.OnRoomMetaData(out); });
}

void PMSDKCallBack::OnRoomUserList(const JWRoomUserList& in) {
  L::PMRoomUserList out;
  out.code = in.code;
  out.users = ToArray(in.users);
  out.roomId = in.roomId;
  Deliver([&](L& l) { l.OnRoomUserList(out); });
}

void PMSDKCallBack::OnRoomTopic(const JWRoomTopic& in) {
  L::PMRoomTopic out;
  out.code = in.code;
  out.topic = in.topic;
  out.roomId = in.roomId;
  Deliver([&](L& l) { l.OnRoomTopic(out); });
}

void PMSDKCallBack::OnLeaveRoomResp(const JWLeaveRoomResp& in) {
  L::PMLeaveRoomResp out;
  out.code = in.code;
  out.info = in.info;
  out.user = ToPublic(in.user);
  out.roomId = in.roomId;
  Deliver([&](L& l) { l.OnLeaveRoomResp(out); });
}

void PMSDKCallBack::OnLeaveRoomNotice(const JWLeaveRoomNotice& in) {
  L::PMLeaveRoomNotice out;
  out.user = ToPublic(in.user);
  out.info = in.info;
  out.roomId = in.roomId;
  Deliver([&](L& l) { l.OnLeaveRoomNotice(out); });
}

void PMSDKCallBack::OnRoomChatMessage(const JWRoomChatMessage& in) {
  L::PMRoomChatMessage out = ToPublic(in);
  Deliver([&](L& l) { l.OnRoomChatMessage(out); });
}

// The bytes belong to the internal message, so the pointer the host receives is good only during
// its callback. A listener that needs the content later must copy it before returning.
void PMSDKCallBack::OnRoomBinaryMessage(const JWRoomBinaryMessage& in) {
  L::PMRoomBinaryMessage out = ToPublic(in);
  Deliver([&](L& l) { l.OnRoomBinaryMessage(out); });
}

void PMSDKCallBack::OnSendRoomMessageResp(const JWSendRoomMessageResp& in) {
  L::PMSendRoomMessageResp out;
  out.code = in.code;
  out.msgId = in.msgId;
  out.preMsgId = in.preMsgId;
  out.info = in.info;
  out.from = ToPublic(in.from);
  out.toRoomId = in.toRoomId;
  out.timestamp = in.timestamp;
  Deliver([&](L& l) { l.OnSendRoomMessageResp(out); });
}

// Three separate message ids are passed through: msgId, keyMsgId and requestKeyMsgId. The last two
// share a type and nearly a name, so a swap between them would compile unnoticed.
void PMSDKCallBack::OnSendRoomBinaryMessageResp(const JWSendRoomBinaryMessageResp& in) {
  L::PMSendRoomBinaryMessageResp out;
  out.code = in.code;
  out.info = in.info;
  out.dbKey = in.dbKey;
  out.msgId = in.msgId;
  out.keyMsgId = in.keyMsgId;
  out.requestKeyMsgId = in.requestKeyMsgId;
  out.timestamp = in.timestamp;
  // Each row has its own code and info, independent of the overall ones set above, so the host can
  // tell apart rows that fared differently within one response.
  for (const J::JWRoomBinaryMsgResult& result : in.results) {
    L::PMRoomBinaryMsgResult item;
    item.id = result.id;
    item.code = result.code;
    item.info = result.info;
    out.results.append(item);
  }
  out.roomIds = ToArray(in.roomIds);
  Deliver([&](L& l) { l.OnSendRoomBinaryMessageResp(out); });
}

void PMSDKCallBack::OnPeerChatMessage(const JWPeerChatMessage& in) {
  L::PMPeerChatMessage out;
  out.msgId = in.msgId;
  out.timestamp = in.timestamp;
  out.priority = in.priority;
  out.from = ToPublic(in.from);
  out.to = ToPublic(in.to);
  out.content = in.content;
  Deliver([&](L& l) { l.OnPeerChatMessage(out); });
}

void PMSDKCallBack::OnSendPeerMessageResp(const JWSendPeerMessageResp& in) {
  L::PMSendPeerMessageResp out;
  out.code = in.code;
  out.msgId = in.msgId;
  out.preMsgId = in.preMsgId;
  out.info = in.info;
  out.from = ToPublic(in.from);
  out.to = ToPublic(in.to);
  out.timestamp = in.timestamp;
  Deliver([&](L& l) { l.OnSendPeerMessageResp(out); });
}

void PMSDKCallBack::OnKickoutNotice(const JWKickoutNotice& in) {
  L::PMKickoutNotice out;
  out.code = in.code;
  out.info = in.info;
  Deliver([&](L& l) { l.OnKickoutNotice(out); });
}

// The host's method is named OnRoomHistoryMessages, without the Get and Resp of the internal name.
// Messages keep the order of the internal vector.
void PMSDKCallBack::OnGetRoomHistoryMessagesResp(const JWGetRoomHistoryMessagesResp& in) {
  L::PMRoomHistoryMessages out;
  out.code = in.code;
  out.info = in.info;
  for (const J::JWRoomChatMessage& message : in.messages)
    out.messages.append(ToPublic(message));
  Deliver([&](L& l) { l.OnRoomHistoryMessages(out); });
}

void PMSDKCallBack::OnGetRoomHistoryBinaryMessagesResp(
    const JWGetRoomHistoryBinaryMessagesResp& in) {
  L::PMRoomHistoryBinaryMessages out = ToPublic(in);
  Deliver([&](L& l) { l.OnRoomHistoryBinaryMessages(out); });
}

// Flattens a map of groups into an array, so the groups arrive in ascending order of their map
// key.
void PMSDKCallBack::OnGetRoomBatchHistoryBinaryMsgResp(
    const JWGetRoomBatchHistoryBinaryMsgResp& in) {
  L::PMGetRoomBatchHistoryBinaryMsgResp out;
  out.code = in.code;
  out.info = in.info;
  out.traceId = in.traceId;
  // The map key itself is dropped; what identifies a group to the host is the dbKey inside the
  // group. Iterating by reference matters, because the converted messages point into the group's
  // own content and a per-iteration copy would be gone before delivery.
  for (const auto& group : in.groups)
    out.groups.append(ToPublic(group.second));
  Deliver([&](L& l) { l.OnGetRoomBatchHistoryBinaryMsgResp(out); });
}

// The host's PMMuteRoomResp is one row, the counterpart of JWMuteRoomResult, so the listener
// receives an array of them. With no results it is still called, with an empty array.
void PMSDKCallBack::OnMuteRoomResp(const JWMuteRoomResp& in) {
  PMArray<L::PMMuteRoomResp> out;
  for (const J::JWMuteRoomResult& result : in.results) {
    L::PMMuteRoomResp item;
    item.code = result.code;
    item.info = result.info;
    item.roomId = result.roomId;
    out.append(item);
  }
  Deliver([&](L& l) { l.OnMuteRoomResp(out); });
}

void PMSDKCallBack::OnGetRoomMuteStatusResp(const JWGetRoomMuteStatusResp& in) {
  PMArray<L::PMGetRoomMuteStatusResp> out;
  for (const J::JWRoomMuteStatus& result : in.results) {
    L::PMGetRoomMuteStatusResp item;
    item.code = result.code;
    item.info = result.info;
    item.roomId = result.roomId;
    item.status = result.status;
    out.append(item);
  }
  Deliver([&](L& l) { l.OnGetRoomMuteStatusResp(out); });
}

void PMSDKCallBack::OnMuteRoomNotice(const JWMuteRoomNotice& in) {
  L::PMMuteRoomNotice out;
  out.code = in.code;
  out.roomId = in.roomId;
  out.user = ToPublic(in.user);
  Deliver([&](L& l) { l.OnMuteRoomNotice(out); });
}

void PMSDKCallBack::OnSetRoomDataResp(const JWSetRoomDataResp& in) {
  L::PMSetRoomDataResp out = ToPublic(in);
  Deliver([&](L& l) { l.OnSetRoomDataResp(out); });
}

// The request's own requestId and msgId are set beside those in each row; neither level is derived
// from the other.
void PMSDKCallBack::OnSetRoomsDataResp(const JWSetRoomsDataResp& in) {
  L::PMSetRoomsDataResp out;
  for (const J::JWSetRoomDataResp& result : in.results)
    out.results.append(ToPublic(result));
  out.requestId = in.requestId;
  out.msgId = in.msgId;
  Deliver([&](L& l) { l.OnSetRoomsDataResp(out); });
}

// Reaches the host as OnRoomDataUpdateNotice, so a search for the internal name won't find the
// listener's method.
void PMSDKCallBack::OnRoomDataNotice(const JWRoomDataNotice& in) {
  L::PMRoomDataUpdateNotice out;
  out.roomId = in.roomId;
  out.msgId = in.msgId;
  out.from = ToPublic(in.from);
  out.data = ToPublic(in.data);
  Deliver([&](L& l) { l.OnRoomDataUpdateNotice(out); });
}

void PMSDKCallBack::OnGetRoomDataResp(const JWGetRoomDataResp& in) {
  L::PMGetRoomDataResp out;
  out.requestId = in.requestId;
  out.roomId = in.roomId;
  out.code = in.code;
  out.info = in.info;
  out.data = ToPublic(in.data);
  Deliver([&](L& l) { l.OnGetRoomDataResp(out); });
}

void PMSDKCallBack::OnGetLiveStatisticsResp(const JWGetLiveStatisticsResp& in) {
  L::PMGetLiveStatisticsResponse out;
  out.requestId = in.requestId;
  out.key = in.key;
  out.params = in.params;
  out.code = in.code;
  out.info = in.info;
  out.traceId = in.traceId;
  out.data = in.data;
  Deliver([&](L& l) { l.OnGetLiveStatisticsResponse(out); });
}

void PMSDKCallBack::OnGetRoomUserListResp(const JWGetRoomUserListResp& in) {
  L::PMGetRoomUserListResponse out;
  out.code = in.code;
  out.info = in.info;
  out.requestId = in.requestId;
  out.traceId = in.traceId;
  out.values = in.values;
  Deliver([&](L& l) { l.OnGetRoomUserListResponse(out); });
}

void PMSDKCallBack::OnRoomUserCountNotice(const JWRoomUserCountNotice& in) {
  L::PMRoomUserCountNotice out;
  out.counts = in.counts;
  Deliver([&](L& l) { l.OnRoomUserCountNotice(out); });
}

// The map's keys carry over unchanged, so the host looks up a result under the same string as the
// internal side.
void PMSDKCallBack::OnCDNQulityTestResult(
    const std::map<std::string, CDNQulityTestResult>& results) {
  std::map<std::string, L::PMCDNQulityTestResult> out;
  for (const auto& entry : results) {
    L::PMCDNQulityTestResult item;
    // Copied one by one, keeping order and repeats: codes 7, 7, 9 arrive as those three entries.
    for (int32_t code : entry.second.errorCodes)
      item.errorCodes.append(code);
    item.ip = entry.second.ip;
    item.successRate = entry.second.successRate;
    item.dnsTimeMs = entry.second.dnsTimeMs;
    item.connectTimeMs = entry.second.connectTimeMs;
    item.totalTimeMs = entry.second.totalTimeMs;
    out.emplace(entry.first, item);
  }
  Deliver([&](L& l) { l.OnCDNQulityTestResult(out); });
}

}  // namespace jw_chat
