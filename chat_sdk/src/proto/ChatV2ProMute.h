// Requests and answers of muting rooms and reading their mute status.
#ifndef QUILLET_PROTO_CHAT_V2_PRO_MUTE_H_
#define QUILLET_PROTO_CHAT_V2_PRO_MUTE_H_

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "proto/ChatV2ProRoom.h"
#include "tars/tars_struct.h"

namespace ChatV2Pro {

// One flag value covers the whole roomIds list, so rooms that need different values have to go
// into separate requests.
struct MuteRoom {
  std::vector<std::string> roomIds;
  int32_t flag;

  // flag has no initializer of its own; this reset is what gives it a value, and without it a new
  // object would hold an indeterminate int.
  MuteRoom() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    using namespace platform::tars;
    using M = MuteRoom;
    // The tuple is built on the first call and the same one is returned by reference afterwards.
    // Tars identifies a field on the wire by its tag number, not by the name or the position of
    // the member, so a tag has to keep its number and type once both ends use it.
    static const auto fields = std::make_tuple(
        Optional(0, "roomIds", &M::roomIds),
        Optional(1, "flag", &M::flag, 0));
    return fields;
  }
};

struct MuteRoomRespBody {
  std::vector<RoomResult> results;

  MuteRoomRespBody() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    using namespace platform::tars;
    using M = MuteRoomRespBody;
    static const auto fields = std::make_tuple(
        Required(0, "results", &M::results));
    return fields;
  }
};

// body is required while code is optional, the reverse of JoinRoomResp. An answer without tag 0
// therefore reads as code 0, which is CodeSuccess.
struct MuteRoomResp {
  int32_t code;
  std::string message;
  MuteRoomRespBody body;

  MuteRoomResp() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    using namespace platform::tars;
    using M = MuteRoomResp;
    static const auto fields = std::make_tuple(
        Optional(0, "code", &M::code, 0),
        Optional(1, "message", &M::message),
        Required(2, "body", &M::body));
    return fields;
  }
};

struct RoomMuteStatus {
  std::vector<std::string> roomIds;

  RoomMuteStatus() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    using namespace platform::tars;
    using M = RoomMuteStatus;
    static const auto fields = std::make_tuple(
        Optional(0, "roomIds", &M::roomIds));
    return fields;
  }
};

struct RoomMuteState {
  std::string roomId;
  // Optional with default 0, so a 0 read here can also mean that the sender left tag 1 out.
  int32_t status;

  RoomMuteState() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    using namespace platform::tars;
    using M = RoomMuteState;
    static const auto fields = std::make_tuple(
        Optional(0, "roomId", &M::roomId),
        Optional(1, "status", &M::status, 0));
    return fields;
  }
};

struct RoomMuteStatusRespBody {
  std::vector<RoomMuteState> states;
  std::vector<RoomResult> results;

  RoomMuteStatusRespBody() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    using namespace platform::tars;
    using M = RoomMuteStatusRespBody;
    // Tag 0 is not used. states may be absent and then stays empty, but results has to be present,
    // even if it is an empty list.
    static const auto fields = std::make_tuple(
        Optional(1, "states", &M::states),
        Required(2, "results", &M::results));
    return fields;
  }
};

struct RoomMuteStatusResp {
  int32_t code;
  std::string message;
  RoomMuteStatusRespBody body;

  RoomMuteStatusResp() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    using namespace platform::tars;
    using M = RoomMuteStatusResp;
    static const auto fields = std::make_tuple(
        Optional(0, "code", &M::code, 0),
        Optional(1, "message", &M::message),
        Required(2, "body", &M::body));
    return fields;
  }
};

}  // namespace ChatV2Pro

#endif  // QUILLET_PROTO_CHAT_V2_PRO_MUTE_H_
