// Request and answer of the rooms' user lists.
#ifndef QUILLET_PROTO_CHAT_V2_PRO_USER_LIST_H_
#define QUILLET_PROTO_CHAT_V2_PRO_USER_LIST_H_

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "tars/tars_struct.h"

namespace ChatV2Pro {

// The option is always written, its default included.
struct GetRoomUserList {
  std::vector<std::string> roomIds;
  // Starts at 1 through the constructor's reset, so a caller that sets only the rooms sends option
  // 1.
  int32_t option;

  GetRoomUserList() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    using namespace platform::tars;
    using M = GetRoomUserList;
    static const auto fields = std::make_tuple(
        Optional(0, "roomIds", &M::roomIds),
        Required(1, "option", &M::option, 1));
    return fields;
  }
};

struct GetRoomUserListRespBody {
  std::string traceId;
  std::map<std::string, int32_t> entries;

  GetRoomUserListRespBody() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    using namespace platform::tars;
    using M = GetRoomUserListRespBody;
    // Both fields are optional, unlike the trace id of the binary history answers: a body without
    // them decodes to an empty id and an empty map.
    static const auto fields = std::make_tuple(
        Optional(0, "traceId", &M::traceId),
        Optional(1, "entries", &M::entries));
    return fields;
  }
};

struct GetRoomUserListResp {
  int32_t code;
  std::string message;
  GetRoomUserListRespBody body;

  GetRoomUserListResp() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    using namespace platform::tars;
    using M = GetRoomUserListResp;
    // The code is required although it has a default, so DecodeAnswer refuses an empty answer
    // rather than reading it as code 0. A missing body is accepted and stays at its defaults.
    static const auto fields = std::make_tuple(
        Required(0, "code", &M::code, 0),
        Optional(1, "message", &M::message),
        Optional(2, "body", &M::body));
    return fields;
  }
};

}  // namespace ChatV2Pro

#endif  // QUILLET_PROTO_CHAT_V2_PRO_USER_LIST_H_
