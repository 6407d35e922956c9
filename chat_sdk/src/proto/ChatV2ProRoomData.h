// Requests and answers of reading and writing room data items.
#ifndef QUILLET_PROTO_CHAT_V2_PRO_ROOM_DATA_H_
#define QUILLET_PROTO_CHAT_V2_PRO_ROOM_DATA_H_

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "proto/ChatV2ProNotice.h"
#include "tars/tars_struct.h"

namespace ChatV2Pro {

// Writes several items of one room at once. The map holds each key a single time, so a request
// can't contain two values for the same key.
struct SetRoomData {
  std::string roomId;
  std::map<std::string, RoomDataItem> data;

  SetRoomData() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    using namespace platform::tars;
    using M = SetRoomData;
    static const auto fields = std::make_tuple(
        Optional(0, "roomId", &M::roomId),
        Optional(1, "data", &M::data));
    return fields;
  }
};

// All three fields are optional, so an encoded body with no fields is still valid and leaves msgId
// at 0.
struct SetRoomDataRespBody {
  int64_t msgId;
  std::string text;
  // Plain strings, in contrast to the map of items that the request carries.
  std::vector<std::string> items;

  SetRoomDataRespBody() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    using namespace platform::tars;
    using M = SetRoomDataRespBody;
    static const auto fields = std::make_tuple(
        Optional(0, "msgId", &M::msgId, 0),
        Optional(1, "text", &M::text),
        Optional(2, "items", &M::items));
    return fields;
  }
};

// Every field is optional: an empty body is this answer at its defaults.
struct SetRoomDataResp {
  int32_t code;
  std::string message;
  SetRoomDataRespBody body;

  SetRoomDataResp() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    using namespace platform::tars;
    using M = SetRoomDataResp;
    static const auto fields = std::make_tuple(
        Optional(0, "code", &M::code, 0),
        Optional(1, "message", &M::message),
        Optional(2, "body", &M::body));
    return fields;
  }
};

// Names the wanted items by key only; the values come back in the map of GetRoomDataRespBody under
// string keys.
struct GetRoomData {
  std::string roomId;
  // Optional, so an empty list and an omitted one arrive as the same request.
  std::vector<std::string> keys;

  GetRoomData() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    using namespace platform::tars;
    using M = GetRoomData;
    static const auto fields = std::make_tuple(
        Optional(0, "roomId", &M::roomId),
        Optional(1, "keys", &M::keys));
    return fields;
  }
};

struct GetRoomDataRespBody {
  std::map<std::string, RoomDataItem> data;

  GetRoomDataRespBody() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    using namespace platform::tars;
    using M = GetRoomDataRespBody;
    // The single field sits at tag 1 and tag 0 is unused. Moving it to 0 would make a reader that
    // expects tag 1 find nothing, and as the field is optional this would show up as an empty map,
    // not as an error.
    static const auto fields = std::make_tuple(
        Optional(1, "data", &M::data));
    return fields;
  }
};

struct GetRoomDataResp {
  int32_t code;
  std::string message;
  // Optional: data is empty both when the body was left out and when it was sent without items, so
  // only code can tell a failed read from an empty result.
  GetRoomDataRespBody body;

  GetRoomDataResp() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    using namespace platform::tars;
    using M = GetRoomDataResp;
    static const auto fields = std::make_tuple(
        Optional(0, "code", &M::code, 0),
        Optional(1, "message", &M::message),
        Optional(2, "body", &M::body));
    return fields;
  }
};

// The batch form of a room data item, at tags 0 and 1.
struct BatchRoomDataItem {
  std::string value;
  // Default true as in RoomDataItem, but at tag 1, where RoomDataItem has its value string. The
  // two types hold the same members yet can't stand in for each other on the wire.
  bool flag;

  BatchRoomDataItem() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    using namespace platform::tars;
    using M = BatchRoomDataItem;
    static const auto fields = std::make_tuple(
        Optional(0, "value", &M::value),
        Optional(1, "flag", &M::flag, true));
    return fields;
  }
};

// One data map applies to every room in rooms; different values for different rooms need separate
// requests. The items have to be BatchRoomDataItem, so a map built for SetRoomData must be
// converted item by item.
struct SetBatchRoomData {
  std::vector<std::string> rooms;
  std::map<std::string, BatchRoomDataItem> data;

  SetBatchRoomData() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    using namespace platform::tars;
    using M = SetBatchRoomData;
    static const auto fields = std::make_tuple(
        Optional(0, "rooms", &M::rooms),
        Optional(1, "data", &M::data));
    return fields;
  }
};

struct SetBatchRoomDataRespBody {
  int64_t msgId;
  std::string text;
  // Each value is a complete SetRoomDataResp with its own code, message and body, so the single
  // and batch answers share one layout. A change to SetRoomDataResp therefore changes this map as
  // well.
  std::map<std::string, SetRoomDataResp> results;

  SetBatchRoomDataRespBody() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    using namespace platform::tars;
    using M = SetBatchRoomDataRespBody;
    static const auto fields = std::make_tuple(
        Optional(0, "msgId", &M::msgId, 0),
        Optional(1, "text", &M::text),
        Optional(2, "results", &M::results));
    return fields;
  }
};

// Codes exist at two levels: this one for the whole batch and one inside each entry of
// body.results. A 0 here does not rule out an entry with another code, so a caller should go
// through the map too.
struct SetBatchRoomDataResp {
  int32_t code;
  std::string message;
  SetBatchRoomDataRespBody body;

  SetBatchRoomDataResp() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    using namespace platform::tars;
    using M = SetBatchRoomDataResp;
    // With every field optional, an answer that carries nothing decodes to code 0 and an empty
    // results map; a reader that expects an entry for a room has to handle its absence.
    static const auto fields = std::make_tuple(
        Optional(0, "code", &M::code, 0),
        Optional(1, "message", &M::message),
        Optional(2, "body", &M::body));
    return fields;
  }
};

}  // namespace ChatV2Pro

#endif  // QUILLET_PROTO_CHAT_V2_PRO_ROOM_DATA_H_
