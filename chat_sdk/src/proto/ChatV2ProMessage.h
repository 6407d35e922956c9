// Text message sends with their answers, and the acknowledgements of pushes.
#ifndef QUILLET_PROTO_CHAT_V2_PRO_MESSAGE_H_
#define QUILLET_PROTO_CHAT_V2_PRO_MESSAGE_H_

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "proto/ChatV2ProCommon.h"
#include "proto/ChatV2ProRoom.h"
#include "tars/tars_struct.h"

namespace ChatV2Pro {

// One send can address several rooms with the same content; the answer then reports per room in
// its results.
struct SendRoomMessage {
  int32_t priority;
  std::vector<std::string> roomIds;
  std::string content;
  int64_t clientMsgId;

  // Gives the integers their table defaults; without it they would be indeterminate, as they have
  // no initializers. The other structs here that define a constructor do the same.
  SendRoomMessage() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    using namespace platform::tars;
    using M = SendRoomMessage;
    // The client's message id is optional and reads as 0 when absent, so 0 can't be told from an
    // id that was not given.
    static const auto fields = std::make_tuple(
        Required(0, "priority", &M::priority, 0),
        Required(1, "roomIds", &M::roomIds),
        Required(2, "content", &M::content),
        Optional(3, "clientMsgId", &M::clientMsgId, 0));
    return fields;
  }
};

// Matches SendRoomMessage tag for tag except at tag 1, where identities replace room id strings. A
// change to the shared fields belongs in both.
struct SendPeerMessage {
  int32_t priority;
  std::vector<IdEntity> receivers;
  std::string content;
  int64_t clientMsgId;

  SendPeerMessage() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    using namespace platform::tars;
    using M = SendPeerMessage;
    static const auto fields = std::make_tuple(
        Required(0, "priority", &M::priority, 0),
        Required(1, "receivers", &M::receivers),
        Required(2, "content", &M::content),
        Optional(3, "clientMsgId", &M::clientMsgId, 0));
    return fields;
  }
};

// The body of a room send's answer, with one list entry for each room result the server reports.
struct SendRoomMessageRespBody {
  int64_t msgId;
  int64_t timestamp;
  std::vector<RoomResult> results;
  std::string text;

  SendRoomMessageRespBody() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    using namespace platform::tars;
    using M = SendRoomMessageRespBody;
    // Results are optional, so an empty list may mean that none were sent; it doesn't prove that
    // each room took the message.
    static const auto fields = std::make_tuple(
        Required(0, "msgId", &M::msgId, 0),
        Required(1, "timestamp", &M::timestamp, 0),
        Optional(2, "results", &M::results),
        Optional(3, "text", &M::text));
    return fields;
  }
};

// Carries two levels of outcome: this code is for the request as a whole, while the entries in the
// body's results have their own.
struct SendRoomMessageResp {
  int32_t code;
  std::string message;
  SendRoomMessageRespBody body;

  SendRoomMessageResp() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    using namespace platform::tars;
    using M = SendRoomMessageResp;
    // With the body left out, msgId and timestamp stay 0, which a reader must not take for a real
    // message id or time.
    static const auto fields = std::make_tuple(
        Required(0, "code", &M::code, 0),
        Optional(1, "message", &M::message),
        Optional(2, "body", &M::body));
    return fields;
  }
};

// One receiver's outcome. It names the receiver by its full identity, so results can be matched by
// identity instead of by their place in the list.
struct PeerResult {
  IdEntity peer;
  int32_t code;
  std::string message;

  PeerResult() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    using namespace platform::tars;
    using M = PeerResult;
    static const auto fields = std::make_tuple(
        Required(0, "peer", &M::peer),
        Required(1, "code", &M::code, 0),
        Optional(2, "message", &M::message));
    return fields;
  }
};

// Has the tags of SendRoomMessageRespBody, but its results hold PeerResult, whose tag 0 is a
// nested struct. The answer must therefore be decoded by the command it came under.
struct SendPeerMessageRespBody {
  int64_t msgId;
  int64_t timestamp;
  std::vector<PeerResult> results;
  std::string text;

  SendPeerMessageRespBody() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    using namespace platform::tars;
    using M = SendPeerMessageRespBody;
    static const auto fields = std::make_tuple(
        Required(0, "msgId", &M::msgId, 0),
        Required(1, "timestamp", &M::timestamp, 0),
        Optional(2, "results", &M::results),
        Optional(3, "text", &M::text));
    return fields;
  }
};

// Like the room answer, it separates the request's code from the receivers' codes: code 0 here can
// stand beside a nonzero code in one of the results.
struct SendPeerMessageResp {
  int32_t code;
  std::string message;
  SendPeerMessageRespBody body;

  SendPeerMessageResp() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    using namespace platform::tars;
    using M = SendPeerMessageResp;
    static const auto fields = std::make_tuple(
        Required(0, "code", &M::code, 0),
        Optional(1, "message", &M::message),
        Optional(2, "body", &M::body));
    return fields;
  }
};

// The acknowledgement of a pushed room message; the peer one has the same
// layout.
struct RecvRoomMessageResp {
  // The id exists as a number and, optionally, as text; only the number is required.
  int64_t msgId;
  std::string msgIdText;
  int64_t msgSeqId;
  int64_t preMsgSeqId;

  RecvRoomMessageResp() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    using namespace platform::tars;
    using M = RecvRoomMessageResp;
    // The text id and both sequence ids may be absent. A sequence id then reads as 0, the same as
    // one sent as 0.
    static const auto fields = std::make_tuple(
        Required(0, "msgId", &M::msgId, 0),
        Optional(1, "msgIdText", &M::msgIdText),
        Optional(2, "msgSeqId", &M::msgSeqId, 0),
        Optional(3, "preMsgSeqId", &M::preMsgSeqId, 0));
    return fields;
  }
};

// Inherits the constructor and the field table, whose member pointers refer to the base. A member
// added here would be neither reset nor encoded until this struct has its own table.
struct RecvPeerMessageResp : RecvRoomMessageResp {};

// The acknowledgement of a pushed bin message. Its required msgId is a string, where the text
// message's is a 64-bit integer at the same tag, so the two layouts must not be swapped.
struct RecvRoomBinMessageResp {
  std::string msgId;
  int64_t unitSeqId;
  int64_t unitPrevSeqId;

  RecvRoomBinMessageResp() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    using namespace platform::tars;
    using M = RecvRoomBinMessageResp;
    // Only the id is required; the unit sequence ids fall back to 0.
    static const auto fields = std::make_tuple(
        Required(0, "msgId", &M::msgId),
        Optional(1, "unitSeqId", &M::unitSeqId, 0),
        Optional(2, "unitPrevSeqId", &M::unitPrevSeqId, 0));
    return fields;
  }
};

// The acknowledgement of a room-data notice: its msgId as decimal text.
struct RoomDataNoticeResp {
  std::string msgId;

  RoomDataNoticeResp() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    using namespace platform::tars;
    using M = RoomDataNoticeResp;
    // The single field is optional, so an acknowledgement with no id still matches the table and
    // reads as an empty string.
    static const auto fields = std::make_tuple(
        Optional(0, "msgId", &M::msgId));
    return fields;
  }
};

}  // namespace ChatV2Pro

#endif  // QUILLET_PROTO_CHAT_V2_PRO_MESSAGE_H_
