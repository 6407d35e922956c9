// Requests for a room's history and for missing ranges of a stream.
#ifndef QUILLET_PROTO_CHAT_V2_PRO_HISTORY_H_
#define QUILLET_PROTO_CHAT_V2_PRO_HISTORY_H_

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "proto/ChatV2ProCommon.h"
#include "tars/tars_struct.h"

namespace ChatV2Pro {

// Asks for a room's history. The integer member has no initializer of its own, so the
// constructor's reset is what keeps it from being indeterminate; the other structs here rely on
// the same step.
struct GetRoomHistoryMessage {
  std::string roomId;
  int64_t msgId;

  GetRoomHistoryMessage() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    using namespace platform::tars;
    using M = GetRoomHistoryMessage;
    // The field table is built once, on the first call, and shared by all instances. Tars finds
    // fields by tag, so a released tag must keep its number and type.
    static const auto fields = std::make_tuple(
        Required(0, "roomId", &M::roomId),
        Optional(1, "msgId", &M::msgId, 0));
    return fields;
  }
};

// Each entry is one JSON object text.
struct GetRoomHistoryMessageRespBody {
  // An answer without history is an empty list here, not a missing field, since the tag is
  // required.
  std::vector<std::string> messages;

  GetRoomHistoryMessageRespBody() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    using namespace platform::tars;
    using M = GetRoomHistoryMessageRespBody;
    static const auto fields = std::make_tuple(
        Required(0, "messages", &M::messages));
    return fields;
  }
};

// Unlike most answers, the body is required.
struct GetRoomHistoryMessageResp {
  int32_t code;
  std::string message;
  GetRoomHistoryMessageRespBody body;

  GetRoomHistoryMessageResp() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    using namespace platform::tars;
    using M = GetRoomHistoryMessageResp;
    // The message text may be absent, but a failure answer too must carry a body to match this
    // table.
    static const auto fields = std::make_tuple(
        Required(0, "code", &M::code, 0),
        Optional(1, "message", &M::message),
        Required(2, "body", &M::body));
    return fields;
  }
};

// Asks for a gap in a room's stream, bounded by two sequence ids. Both bounds are required, so a
// request left at the defaults carries 0 and 0 rather than leaving them out.
struct GetRoomMissingMessage {
  std::string roomId;
  int64_t seqIdBegin;
  int64_t seqIdEnd;

  GetRoomMissingMessage() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    using namespace platform::tars;
    using M = GetRoomMissingMessage;
    static const auto fields = std::make_tuple(
        Required(0, "roomId", &M::roomId),
        Required(1, "seqIdBegin", &M::seqIdBegin, 0),
        Required(2, "seqIdEnd", &M::seqIdEnd, 0));
    return fields;
  }
};

// The peer counterpart of GetRoomMissingMessage. Tag 0 holds a nested identity instead of a room
// id string, so the two requests aren't interchangeable on the wire even though tags 1 and 2
// match.
struct GetPeerMissingMessage {
  IdEntity peer;
  int64_t seqIdBegin;
  int64_t seqIdEnd;

  GetPeerMissingMessage() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    using namespace platform::tars;
    using M = GetPeerMissingMessage;
    static const auto fields = std::make_tuple(
        Required(0, "peer", &M::peer),
        Required(1, "seqIdBegin", &M::seqIdBegin, 0),
        Required(2, "seqIdEnd", &M::seqIdEnd, 0));
    return fields;
  }
};

// Has the same wire layout as GetRoomMissingMessage, a string and two 64-bit integers at tags 0 to
// 2, under other names; only the command id tells them apart.
struct GetRoomMissingBinMessage {
  std::string roomId;
  int64_t lastMsgSeqId;
  int64_t msgSeqId;

  GetRoomMissingBinMessage() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    using namespace platform::tars;
    using M = GetRoomMissingBinMessage;
    static const auto fields = std::make_tuple(
        Required(0, "roomId", &M::roomId),
        Required(1, "lastMsgSeqId", &M::lastMsgSeqId, 0),
        Required(2, "msgSeqId", &M::msgSeqId, 0));
    return fields;
  }
};

}  // namespace ChatV2Pro

#endif  // QUILLET_PROTO_CHAT_V2_PRO_HISTORY_H_
