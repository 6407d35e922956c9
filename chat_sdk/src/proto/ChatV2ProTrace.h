// Requests whose results follow as notices under a trace id: the binary
// history of one room or of several, and the live statistics.
#ifndef QUILLET_PROTO_CHAT_V2_PRO_TRACE_H_
#define QUILLET_PROTO_CHAT_V2_PRO_TRACE_H_

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "tars/tars_struct.h"

namespace ChatV2Pro {

// One room's binary history request; also the element of the batch request.
struct GetRoomHistoryBinMessage {
  std::string reserved;
  std::string roomId;
  std::string msgId;
  // Neither this nor count has an initializer of its own; the constructor's reset gives them the
  // defaults listed in TarsFields, true and 0. Without it they would hold indeterminate values.
  bool order;
  int32_t count;

  GetRoomHistoryBinMessage() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    using namespace platform::tars;
    using M = GetRoomHistoryBinMessage;
    // The numbers are the wire tags by which Tars finds a field, so renumbering one breaks peers
    // that use the old layout. The tuple is built once, on the first call, and the returned
    // reference stays valid.
    static const auto fields = std::make_tuple(
        Optional(0, "reserved", &M::reserved),
        Optional(1, "roomId", &M::roomId),
        Optional(2, "msgId", &M::msgId),
        Optional(3, "order", &M::order, true),
        Optional(4, "count", &M::count, 0));
    return fields;
  }
};

// The id is required, so a body without it does not decode; lacking an id, the later notices could
// not be matched to the request.
struct GetRoomHistoryBinMessageRespBody {
  std::string traceId;

  GetRoomHistoryBinMessageRespBody() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    using namespace platform::tars;
    using M = GetRoomHistoryBinMessageRespBody;
    static const auto fields = std::make_tuple(
        Required(0, "traceId", &M::traceId));
    return fields;
  }
};

// The direct answer: the messages follow as notices under the trace id.
struct GetRoomHistoryBinMessageResp {
  // 0 is both the default and success. The field is required so that DecodeAnswer refuses an empty
  // body instead of reading it as a success.
  int32_t code;
  std::string message;
  GetRoomHistoryBinMessageRespBody body;

  GetRoomHistoryBinMessageResp() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    using namespace platform::tars;
    using M = GetRoomHistoryBinMessageResp;
    static const auto fields = std::make_tuple(
        Required(0, "code", &M::code, 0),
        Optional(1, "message", &M::message),
        Required(2, "body", &M::body));
    return fields;
  }
};

struct GetRoomBatchHistoryBinMessage {
  // Each element carries its own room, message id, order and count, so these may differ within one
  // batch. The answer still brings a single trace id for the whole batch.
  std::vector<GetRoomHistoryBinMessage> requests;

  GetRoomBatchHistoryBinMessage() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    using namespace platform::tars;
    using M = GetRoomBatchHistoryBinMessage;
    static const auto fields = std::make_tuple(
        Optional(0, "requests", &M::requests));
    return fields;
  }
};

struct GetRoomBatchHistoryBinMessageRespBody {
  std::string traceId;

  GetRoomBatchHistoryBinMessageRespBody() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    using namespace platform::tars;
    using M = GetRoomBatchHistoryBinMessageRespBody;
    static const auto fields = std::make_tuple(
        Required(0, "traceId", &M::traceId));
    return fields;
  }
};

struct GetRoomBatchHistoryBinMessageResp {
  int32_t code;
  std::string message;
  GetRoomBatchHistoryBinMessageRespBody body;

  GetRoomBatchHistoryBinMessageResp() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    using namespace platform::tars;
    using M = GetRoomBatchHistoryBinMessageResp;
    static const auto fields = std::make_tuple(
        Required(0, "code", &M::code, 0),
        Optional(1, "message", &M::message),
        Required(2, "body", &M::body));
    return fields;
  }
};

// GetLiveStatisticsTask copies both members back into the item it delivers, liveId as its key, so
// the receiver can tell which request was answered.
struct GetStatistics {
  std::string liveId;
  std::map<std::string, std::string> params;

  GetStatistics() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    using namespace platform::tars;
    using M = GetStatistics;
    static const auto fields = std::make_tuple(
        Optional(0, "liveId", &M::liveId),
        Optional(1, "params", &M::params));
    return fields;
  }
};

// With `async` the statistics follow as notices under the trace id.
struct GetStatisticsRespBody {
  // True when the answer leaves it out, which alone does not make the task wait: with code 0, no
  // trace id and statistics {a: 1}, OnAnswer finds the id empty and delivers the entry at once.
  bool async;
  std::string traceId;
  // In an asynchronous answer these are the first entries of the series, and the notices are
  // merged over them.
  std::map<std::string, std::string> statistics;

  GetStatisticsRespBody() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    using namespace platform::tars;
    using M = GetStatisticsRespBody;
    static const auto fields = std::make_tuple(
        Optional(0, "async", &M::async, true),
        Optional(1, "traceId", &M::traceId),
        Optional(2, "statistics", &M::statistics));
    return fields;
  }
};

struct GetStatisticsResp {
  int32_t code;
  std::string message;
  GetStatisticsRespBody body;

  GetStatisticsResp() { platform::tars::ResetToDefaults(*this); }
  static const auto& TarsFields() {
    using namespace platform::tars;
    using M = GetStatisticsResp;
    // Only the code is required. An answer without a body decodes with an empty trace id and so
    // ends directly instead of waiting for notices.
    static const auto fields = std::make_tuple(
        Required(0, "code", &M::code, 0),
        Optional(1, "message", &M::message),
        Optional(2, "body", &M::body));
    return fields;
  }
};
}  // namespace ChatV2Pro

#endif  // QUILLET_PROTO_CHAT_V2_PRO_TRACE_H_
