/*
 * Describes binary room messages in both directions: the received message, the request to send
 * one, and the answer to that request. Each struct lists its tags, defaults and required fields in
 * TarsFields, and its constructor applies those defaults. The answer nests a body that reuses
 * RoomResult for its outcome per room. The payload travels as a string field, so it has to be put
 * into text form before sending and decoded after receipt.
 */
#ifndef QUILLET_PROTO_CHAT_V2_PRO_ROOM_BIN_H_
#define QUILLET_PROTO_CHAT_V2_PRO_ROOM_BIN_H_

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "proto/ChatV2ProCommon.h"
#include "proto/ChatV2ProRoom.h"
#include "tars/tars_struct.h"

namespace ChatV2Pro {

// One binary room message: the body of a CmdRecvRoomBinMessage push and an
// element of the binary history notices. `content` is standard Base64.
struct RecvRoomBinMessage {
  // A string, unlike the int64_t msgId of RecvRoomMessage, and at tag 0, where the text message
  // has priority.
  std::string msgId;
  int64_t timestamp;
  std::string roomId;
  IdEntity from;
  std::string dbKey;
  std::string keyMsgId;
  std::string content;
  int64_t unitSeqId;
  int64_t unitPrevSeqId;
  // As with text messages, a missing tag 9 reads as true, so the message counts as needing an ack.
  bool needAck;

  RecvRoomBinMessage() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    using namespace platform::tars;
    using M = RecvRoomBinMessage;
    static const auto fields = std::make_tuple(
        Required(0, "msgId", &M::msgId), Required(1, "timestamp", &M::timestamp, 0),
        Required(2, "roomId", &M::roomId), Required(3, "from", &M::from),
        Required(4, "dbKey", &M::dbKey), Required(5, "keyMsgId", &M::keyMsgId),
        Required(6, "content", &M::content), Optional(7, "unitSeqId", &M::unitSeqId, 0),
        Optional(8, "unitPrevSeqId", &M::unitPrevSeqId, 0),
        Optional(9, "needAck", &M::needAck, true));
    return fields;
  }
};

// One content goes to all of roomIds, so the payload is encoded once however many rooms are
// listed.
struct SendRoomBinMessage {
  std::vector<std::string> roomIds;
  std::string dbKey;
  std::string keyMsgId;
  std::string content;
  // The only optional field of the request; 0 is what a reader gets when it was not set, so 0
  // can't serve as a distinct id.
  int64_t clientMsgId;

  SendRoomBinMessage() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    using namespace platform::tars;
    using M = SendRoomBinMessage;
    static const auto fields = std::make_tuple(
        Required(0, "roomIds", &M::roomIds),
        Required(1, "dbKey", &M::dbKey),
        Required(2, "keyMsgId", &M::keyMsgId),
        Required(3, "content", &M::content),
        Optional(4, "clientMsgId", &M::clientMsgId, 0));
    return fields;
  }
};

struct SendRoomBinMessageRespBody {
  std::string msgId;
  int64_t timestamp;
  // Optional even inside the body, whereas JoinRoomRespBody requires its results; an empty list
  // here does not prove that there was nothing to report.
  std::vector<RoomResult> results;

  SendRoomBinMessageRespBody() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    using namespace platform::tars;
    using M = SendRoomBinMessageRespBody;
    static const auto fields = std::make_tuple(
        Required(0, "msgId", &M::msgId),
        Required(1, "timestamp", &M::timestamp, 0),
        Optional(2, "results", &M::results));
    return fields;
  }
};

// body may be absent, for instance beside an error code; msgId is then empty and timestamp 0, so
// check code before using them.
struct SendRoomBinMessageResp {
  int32_t code;
  std::string message;
  SendRoomBinMessageRespBody body;

  SendRoomBinMessageResp() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    using namespace platform::tars;
    using M = SendRoomBinMessageResp;
    static const auto fields = std::make_tuple(
        Required(0, "code", &M::code, 0),
        Optional(1, "message", &M::message),
        Optional(2, "body", &M::body));
    return fields;
  }
};

}  // namespace ChatV2Pro

#endif  // QUILLET_PROTO_CHAT_V2_PRO_ROOM_BIN_H_
