// The structs the server pushes as notices, and the ones inside them.
#ifndef QUILLET_PROTO_CHAT_V2_PRO_NOTICE_H_
#define QUILLET_PROTO_CHAT_V2_PRO_NOTICE_H_

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "proto/ChatV2ProCommon.h"
#include "proto/ChatV2ProRoomBin.h"
#include "tars/tars_struct.h"

namespace ChatV2Pro {

// A text message in a room: the body of CmdRecvRoomMessage and an element of
// the room recovery and missing-message notices.
struct RecvRoomMessage {
  int32_t priority;
  // A number here, while RecvRoomBinMessage carries its msgId as a string; code that handles both
  // kinds can't use one key type without converting.
  int64_t msgId;
  int64_t timestamp;
  std::string roomId;
  IdEntity from;
  std::string content;
  std::string extra;
  // This and unitPrevSeqId are optional with default 0, so 0 does not tell a sent zero from a
  // field that was left out.
  int64_t unitSeqId;
  int64_t unitPrevSeqId;
  // Defaults to true, so a message without tag 9 counts as needing an ack. Changing the default
  // would change how such messages are read although their bytes stay the same.
  bool needAck;

  RecvRoomMessage() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    using namespace platform::tars;
    using M = RecvRoomMessage;
    static const auto fields = std::make_tuple(
        Required(0, "priority", &M::priority, 0),
        Required(1, "msgId", &M::msgId, 0),
        Required(2, "timestamp", &M::timestamp, 0),
        Required(3, "roomId", &M::roomId),
        Required(4, "from", &M::from),
        Required(5, "content", &M::content),
        Optional(6, "extra", &M::extra),
        Optional(7, "unitSeqId", &M::unitSeqId, 0),
        Optional(8, "unitPrevSeqId", &M::unitPrevSeqId, 0),
        Optional(9, "needAck", &M::needAck, true));
    return fields;
  }
};

// A private message; its tags differ from RecvRoomMessage (no room, the sender
// before the content).
struct RecvPeerMessage {
  int32_t priority;
  int64_t msgId;
  int64_t timestamp;
  IdEntity from;
  std::string content;
  std::string extra;
  int64_t unitSeqId;
  int64_t unitPrevSeqId;
  bool needAck;

  RecvPeerMessage() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    using namespace platform::tars;
    using M = RecvPeerMessage;
    // With no roomId at tag 3, the fields from the sender on sit one tag lower than in
    // RecvRoomMessage: from moves from 4 to 3, content from 5 to 4, needAck from 9 to 8. The
    // tables can't be swapped, since tag 3 is a struct here and a string there.
    static const auto fields = std::make_tuple(
        Required(0, "priority", &M::priority, 0),
        Required(1, "msgId", &M::msgId, 0),
        Required(2, "timestamp", &M::timestamp, 0),
        Required(3, "from", &M::from),
        Required(4, "content", &M::content),
        Optional(5, "extra", &M::extra),
        Optional(6, "unitSeqId", &M::unitSeqId, 0),
        Optional(7, "unitPrevSeqId", &M::unitPrevSeqId, 0),
        Optional(8, "needAck", &M::needAck, true));
    return fields;
  }
};

// The nested part of JoinRoomInfoNotice. Both fields are required, so an encoded RoomInfo can't
// give a topic without a number.
struct RoomInfo {
  std::string topic;
  int32_t number;

  RoomInfo() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    using namespace platform::tars;
    using M = RoomInfo;
    static const auto fields = std::make_tuple(
        Required(0, "topic", &M::topic),
        Required(1, "number", &M::number, 0));
    return fields;
  }
};

// One value of a room's key-value data; its tags start at 1.
struct RoomDataItem {
  std::string value;
  // An item sent with only its value reads as flag true; a sender that means false has to write
  // tag 2.
  bool flag;

  RoomDataItem() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    using namespace platform::tars;
    using M = RoomDataItem;
    // RoomDataNotice, SetRoomData and GetRoomDataRespBody all embed this layout in their maps, so
    // a change to these tags reaches the three of them at once.
    static const auto fields = std::make_tuple(
        Optional(1, "value", &M::value),
        Optional(2, "flag", &M::flag, true));
    return fields;
  }
};

// The body of GetStatisticsNotice, declared ahead of it because a member held by value needs a
// complete type.
struct StatisticsData {
  std::string traceId;
  // Missing means true: a body without tag 1 is taken as the end, so a sender with more to come
  // has to write false explicitly.
  bool isEnd;
  std::map<std::string, std::string> data;

  StatisticsData() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    using namespace platform::tars;
    using M = StatisticsData;
    static const auto fields = std::make_tuple(
        Optional(0, "traceId", &M::traceId),
        Optional(1, "isEnd", &M::isEnd, true),
        Optional(2, "data", &M::data));
    return fields;
  }
};

// detail is required inside this struct, but Kickout holds the struct itself as optional. A
// kickout may thus omit the body altogether, while a body that is sent must contain detail.
struct KickoutInfo {
  std::string detail;

  KickoutInfo() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    using namespace platform::tars;
    using M = KickoutInfo;
    static const auto fields = std::make_tuple(
        Required(0, "detail", &M::detail));
    return fields;
  }
};

// CmdJoinRoomNotice; CmdLeaveRoomNotice has the same layout.
struct JoinRoomNotice {
  std::string roomId;
  IdEntity user;

  JoinRoomNotice() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    using namespace platform::tars;
    using M = JoinRoomNotice;
    // LeaveRoomNotice inherits this table. The pointers to JoinRoomNotice members also work on an
    // object of the derived type, so no second table is needed.
    static const auto fields = std::make_tuple(
        Required(0, "roomId", &M::roomId),
        Required(1, "user", &M::user));
    return fields;
  }
};

// A separate type, so that templates and overloads can tell a leave from a join. The base
// constructor sets the inherited fields. A field added here would be in neither the table nor that
// reset unless this struct gets its own TarsFields and constructor.
struct LeaveRoomNotice : JoinRoomNotice {};

// Carries the room's RoomInfo as a nested struct at tag 1, where JoinRoomNotice has an IdEntity;
// the two layouts agree only in tag 0.
struct JoinRoomInfoNotice {
  std::string roomId;
  RoomInfo info;

  JoinRoomInfoNotice() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    using namespace platform::tars;
    using M = JoinRoomInfoNotice;
    static const auto fields = std::make_tuple(
        Required(0, "roomId", &M::roomId),
        Required(1, "info", &M::info));
    return fields;
  }
};

struct JoinRoomUserListNotice {
  std::string roomId;
  // Required, so the default of true only matters for an object built locally; encoded data has to
  // state the value. RoomDataItem's flag differs in this, being optional.
  bool flag;
  std::vector<IdEntity> users;

  JoinRoomUserListNotice() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    using namespace platform::tars;
    using M = JoinRoomUserListNotice;
    static const auto fields = std::make_tuple(
        Required(0, "roomId", &M::roomId),
        Required(1, "flag", &M::flag, true),
        Required(2, "users", &M::users));
    return fields;
  }
};

// Room messages resent after a relogin; the missing-message answer has the
// same layout.
struct RecoverRoomMessageNotice {
  std::string roomId;
  // Required here, unlike in the history notices, where a missing isEnd reads as true.
  bool isEnd;
  // Optional, so a notice can consist of roomId and isEnd alone; msgs is then empty, and a reader
  // still has to look at isEnd.
  std::vector<RecvRoomMessage> msgs;

  RecoverRoomMessageNotice() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    using namespace platform::tars;
    using M = RecoverRoomMessageNotice;
    static const auto fields = std::make_tuple(
        Required(0, "roomId", &M::roomId),
        Required(1, "isEnd", &M::isEnd, true),
        Optional(2, "msgs", &M::msgs));
    return fields;
  }
};

// Shares fields, tags and defaults with its base, so any edit to RecoverRoomMessageNotice also
// changes the layout of this answer.
struct GetRoomMissingMessageNotice : RecoverRoomMessageNotice {};

// The private counterpart of RecoverRoomMessageNotice. Tag 0 holds an IdEntity in place of a room
// id string, and the elements use the RecvPeerMessage tags, so neither level can be read with the
// room table.
struct RecoverPeerMessageNotice {
  IdEntity peer;
  bool isEnd;
  std::vector<RecvPeerMessage> msgs;

  RecoverPeerMessageNotice() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    using namespace platform::tars;
    using M = RecoverPeerMessageNotice;
    static const auto fields = std::make_tuple(
        Required(0, "peer", &M::peer),
        Required(1, "isEnd", &M::isEnd, true),
        Optional(2, "msgs", &M::msgs));
    return fields;
  }
};

// Takes its table and its constructor's reset from the base; only the type distinguishes it from a
// recovery notice.
struct GetPeerMissingMessageNotice : RecoverPeerMessageNotice {};

struct RecoverRoomBinMessageNotice {
  std::string roomId;
  bool isEnd;
  // Same outer tags as RecoverRoomMessageNotice, but the elements are binary messages: their msgId
  // is a string at tag 0, where the text form has its priority number.
  std::vector<RecvRoomBinMessage> msgs;

  RecoverRoomBinMessageNotice() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    using namespace platform::tars;
    using M = RecoverRoomBinMessageNotice;
    static const auto fields = std::make_tuple(
        Required(0, "roomId", &M::roomId),
        Required(1, "isEnd", &M::isEnd, true),
        Optional(2, "msgs", &M::msgs));
    return fields;
  }
};

// Stays in step with RecoverRoomBinMessageNotice by inheriting its table, as the text and peer
// variants do with theirs.
struct GetRoomMissingBinMessageNotice : RecoverRoomBinMessageNotice {};

// user is the only required field. Without tag 1 the status reads as 0, the same default as
// RoomMuteState::status and MuteRoom::flag.
struct MuteRoomNotice {
  std::string roomId;
  int32_t status;
  IdEntity user;

  MuteRoomNotice() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    using namespace platform::tars;
    using M = MuteRoomNotice;
    static const auto fields = std::make_tuple(
        Optional(0, "roomId", &M::roomId),
        Optional(1, "status", &M::status, 0),
        Required(2, "user", &M::user));
    return fields;
  }
};

// All fields optional; unlike the messages, needAck defaults to false.
struct RoomDataNotice {
  int64_t msgId;
  // A field of its own beside the keys of data; nothing in this struct ties it to an entry of the
  // map.
  std::string key;
  IdEntity from;
  std::string roomId;
  std::map<std::string, RoomDataItem> data;
  bool needAck;

  RoomDataNotice() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    using namespace platform::tars;
    using M = RoomDataNotice;
    static const auto fields = std::make_tuple(
        Optional(0, "msgId", &M::msgId, 0),
        Optional(1, "key", &M::key),
        Optional(2, "from", &M::from),
        Optional(3, "roomId", &M::roomId),
        Optional(4, "data", &M::data),
        Optional(5, "needAck", &M::needAck, false));
    return fields;
  }
};

// There is no room id at this level; each element of msgs brings its own roomId.
struct GetRoomHistoryBinMessageNotice {
  std::string traceId;
  // Optional with default true: a part without tag 1 is read as the last one, so a history that
  // continues has to send false.
  bool isEnd;
  std::vector<RecvRoomBinMessage> msgs;

  GetRoomHistoryBinMessageNotice() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    using namespace platform::tars;
    using M = GetRoomHistoryBinMessageNotice;
    static const auto fields = std::make_tuple(
        Optional(0, "traceId", &M::traceId),
        Optional(1, "isEnd", &M::isEnd, true),
        Optional(2, "msgs", &M::msgs));
    return fields;
  }
};

struct GetRoomBatchHistoryBinMessageNotice {
  std::string traceId;
  std::string roomId;
  bool isEnd;
  std::vector<RecvRoomBinMessage> msgs;

  GetRoomBatchHistoryBinMessageNotice() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    using namespace platform::tars;
    using M = GetRoomBatchHistoryBinMessageNotice;
    // roomId takes tag 1, which pushes isEnd to 2 and msgs to 3. That is why this struct has its
    // own table and does not derive from GetRoomHistoryBinMessageNotice, whose tags 1 and 2 mean
    // isEnd and msgs.
    static const auto fields = std::make_tuple(
        Optional(0, "traceId", &M::traceId),
        Optional(1, "roomId", &M::roomId),
        Optional(2, "isEnd", &M::isEnd, true),
        Optional(3, "msgs", &M::msgs));
    return fields;
  }
};

// Only code has to be present. If tag 2 is missing, body is a default KickoutInfo with an empty
// detail, so code is the field to decide on.
struct Kickout {
  int32_t code;
  std::string info;
  KickoutInfo body;

  Kickout() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    using namespace platform::tars;
    using M = Kickout;
    static const auto fields = std::make_tuple(
        Required(0, "code", &M::code, 0),
        Optional(1, "info", &M::info),
        Optional(2, "body", &M::body));
    return fields;
  }
};

struct LogoutNotice {
  IdEntity user;
  // Optional: an empty list can mean that no rooms were sent or that the tag was left out, and the
  // two look the same after decoding.
  std::vector<std::string> roomIds;

  LogoutNotice() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    using namespace platform::tars;
    using M = LogoutNotice;
    static const auto fields = std::make_tuple(
        Required(0, "user", &M::user),
        Optional(1, "roomIds", &M::roomIds));
    return fields;
  }
};

// Has the code, message, body shape of the request answers. With body absent, the nested isEnd is
// still true from its default, so check code before relying on body.
struct GetStatisticsNotice {
  int32_t code;
  std::string message;
  StatisticsData body;

  GetStatisticsNotice() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    using namespace platform::tars;
    using M = GetStatisticsNotice;
    static const auto fields = std::make_tuple(
        Required(0, "code", &M::code, 0),
        Optional(1, "message", &M::message),
        Optional(2, "body", &M::body));
    return fields;
  }
};

struct RoomUserCountNotice {
  // A map keeps one count per key and iterates in key order. It is required, so even a notice with
  // nothing to report has to carry an empty map.
  std::map<std::string, int32_t> counts;

  RoomUserCountNotice() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    using namespace platform::tars;
    using M = RoomUserCountNotice;
    static const auto fields = std::make_tuple(
        Required(0, "counts", &M::counts));
    return fields;
  }
};

}  // namespace ChatV2Pro

#endif  // QUILLET_PROTO_CHAT_V2_PRO_NOTICE_H_
