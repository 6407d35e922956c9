// Requests and answers of joining and leaving rooms and of the peer recovery.
#ifndef QUILLET_PROTO_CHAT_V2_PRO_ROOM_H_
#define QUILLET_PROTO_CHAT_V2_PRO_ROOM_H_

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "proto/ChatV2ProCommon.h"
#include "tars/tars_struct.h"

namespace ChatV2Pro {

struct JoinRoom {
  std::vector<std::string> roomIds;
  // Starts at 1, not 0, and is required, so it is part of every valid encoded request.
  int32_t joinMode;
  // Optional, as is lastBinaryMsgSeqIds. The elements are bare numbers without a room id, and the
  // struct does not compare either list's length with roomIds; whoever fills them has to keep them
  // consistent.
  std::vector<int64_t> lastMsgSeqIds;
  std::vector<int64_t> lastBinaryMsgSeqIds;

  JoinRoom() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    using namespace platform::tars;
    using M = JoinRoom;
    static const auto fields = std::make_tuple(
        Required(0, "roomIds", &M::roomIds),
        Required(1, "joinMode", &M::joinMode, 1),
        Optional(2, "lastMsgSeqIds", &M::lastMsgSeqIds),
        Optional(3, "lastBinaryMsgSeqIds", &M::lastBinaryMsgSeqIds));
    return fields;
  }
};

// The outcome for a single room. The join, mute, mute status and binary send answers all embed it,
// so a changed tag here alters each of those layouts.
struct RoomResult {
  std::string roomId;
  int32_t code;
  std::string message;

  RoomResult() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    using namespace platform::tars;
    using M = RoomResult;
    static const auto fields = std::make_tuple(
        Required(0, "roomId", &M::roomId),
        Required(1, "code", &M::code, 0),
        Optional(2, "message", &M::message));
    return fields;
  }
};

struct JoinRoomRespBody {
  std::vector<RoomResult> results;

  JoinRoomRespBody() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    using namespace platform::tars;
    using M = JoinRoomRespBody;
    static const auto fields = std::make_tuple(
        Required(0, "results", &M::results));
    return fields;
  }
};

// code speaks for the request and each RoomResult for one room, so both levels need checking. body
// is optional: when it is missing, results is empty, which is not the same as every room having
// succeeded.
struct JoinRoomResp {
  int32_t code;
  std::string message;
  JoinRoomRespBody body;

  JoinRoomResp() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    using namespace platform::tars;
    using M = JoinRoomResp;
    static const auto fields = std::make_tuple(
        Required(0, "code", &M::code, 0),
        Optional(1, "message", &M::message),
        Optional(2, "body", &M::body));
    return fields;
  }
};

struct LeaveRoom {
  std::vector<std::string> roomIds;

  LeaveRoom() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    using namespace platform::tars;
    using M = LeaveRoom;
    static const auto fields = std::make_tuple(
        Required(0, "roomIds", &M::roomIds));
    return fields;
  }
};

// Has no body and hence no results per room; one code stands for the whole roomIds list of the
// LeaveRoom request.
struct LeaveRoomResp {
  int32_t code;
  std::string message;

  LeaveRoomResp() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    using namespace platform::tars;
    using M = LeaveRoomResp;
    static const auto fields = std::make_tuple(
        Required(0, "code", &M::code, 0),
        Optional(1, "message", &M::message));
    return fields;
  }
};

// Peers are full IdEntity structs, where JoinRoom names its rooms by string.
struct RecoverPeer {
  std::vector<IdEntity> peers;
  // Optional and separate from peers: an element does not say which peer it belongs to, and no
  // length check is made here.
  std::vector<int64_t> lastMsgSeqIds;

  RecoverPeer() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    using namespace platform::tars;
    using M = RecoverPeer;
    static const auto fields = std::make_tuple(
        Required(0, "peers", &M::peers),
        Optional(1, "lastMsgSeqIds", &M::lastMsgSeqIds));
    return fields;
  }
};

}  // namespace ChatV2Pro

#endif  // QUILLET_PROTO_CHAT_V2_PRO_ROOM_H_
