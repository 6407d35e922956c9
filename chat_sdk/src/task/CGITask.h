#ifndef QUILLET_TASK_CGI_TASK_H_
#define QUILLET_TASK_CGI_TASK_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "jw_chat/PMLimits.h"
#include "longlink/auto_buffer.h"
#include "tars/tars_memory.h"
#include "task/LogReport.h"
#include "task/ShownText.h"
#include "task/TaskBase.h"

namespace Json {
class Value;
}

namespace jw_chat {

class JWTaskRespBase;

// The base of every task. The network service calls the three operations on
// the kit's thread.
class CGITask : public virtual TaskBase {
 public:
  // A fresh task id from GenTaskId.
  CGITask();
  explicit CGITask(const uint32_t& taskId);
  ~CGITask() override;

  virtual bool Req2Buf(uint32_t taskId, void* userContext, base_chat::AutoBuffer& out,
                       base_chat::AutoBuffer& extend, int32_t& errorCode,
                       const int32_t channelSelect) = 0;
  virtual int32_t Buf2Resp(uint32_t taskId, void* userContext, const base_chat::AutoBuffer& in,
                           const base_chat::AutoBuffer& extend, int32_t& errorCode,
                           const int32_t channelSelect) = 0;
  virtual int32_t OnTaskEnd(uint32_t taskId, void* userContext, int32_t errorType,
                            int32_t errorCode) = 0;

  uint32_t taskId;
  int32_t channelSelect = 0;
  int32_t cmdId = 0;
  bool needAuth = false;
  bool sendOnly = true;
  LogReport report;
  int32_t retryCount = 3;
};

// The failure text of a task that ended without an answer:
// "errorType: T errorCode: C".
std::string TaskFailureText(int32_t errorType, int32_t errorCode);

// The decode-error answer: a failed or refused body is delivered as
// CodeErrUnknown with this text.
constexpr const char* kDecodeErrorText = "decode error";

// The error code the network service hands a task's Buf2Resp, with an empty
// body, when the answer could not be deciphered.
constexpr int32_t kAnswerDecipherFailed = -20001;

// The bounds a decoded answer or notice is measured against: the most
// entries of any one of its lists or maps, and the most memory it may take
// (as platform::tars::MeasureDecoded counts them).
struct DecodedBounds {
  size_t maxListEntries;
  size_t maxBytes;
};

// The most entries any one list of a decoded answer may hold. The lists of
// answers name the rooms, keys, peers or counters a request asked about, or a
// screen of messages: a few dozen, and ten thousand leaves room for any honest
// server and stops a lying one.
constexpr size_t kMaxAnswerListEntries = 10000;
// The most memory one decoded answer may take is kMaxHistoryBytes of the
// public limits: the host sizes its events by it, so an answer the SDK keeps
// reaches the page whole.
constexpr size_t kMaxAnswerBytes = kMaxHistoryBytes;
constexpr DecodedBounds kAnswerBounds{kMaxAnswerListEntries, kMaxAnswerBytes};

// The answer past those bounds: CodeErrUnknown (the server broke its side of
// the request) with this text, and none of what it brought.
constexpr const char* kAnswerOverLimitText = "answer over limit";

// Pushed notices are not answers to a request that says how much may come,
// so they have figures of their own, sized on the largest honest ones.
//
// The longest honest list is the member list pushed on joining a big lecture
// room: 400,000 members must arrive whole. A million entries leaves 2.5 times
// that, and still stops a million-message recovery or a map of millions of
// entries that a server could pack into one frame.
constexpr size_t kMaxNoticeListEntries = 1000000;
// The most memory one decoded notice may take. The largest honest notice in
// memory is a binary message at the send bound (kMaxBinaryMessageLength): its
// Base64 text fills a whole 100 MiB frame. 128 MiB holds it with its fields,
// and a million-member list of 12-character ids (some 76 MB) as well; a frame
// of tiny elements, which the decoder alone would let grow to 16 bytes per
// input byte (1.6 GB for a full frame), stops here.
constexpr size_t kMaxNoticeBytes = 128u << 20;
constexpr DecodedBounds kNoticeBounds{kMaxNoticeListEntries, kMaxNoticeBytes};
// A notice that lists rooms (user counts, a peer's logout) names rooms the
// client is in: no more than a join answer may list, since a table of more
// could never be rejoined. The same figure bounds the rooms notices may enter
// into the joined-room table.
constexpr size_t kMaxNoticeRooms = kMaxAnswerListEntries;
// The longest room id a notice may enter into the joined-room table. Every
// room of the table is sent again in the rejoin after each reconnect and named
// in the logs and reports, so the table's total must stay small, not only its
// count: room ids are short names, and 1 KiB each keeps a table filled by
// notices within 10 MiB, which one rejoin frame carries.
constexpr size_t kMaxNoticeRoomIdLength = 1024;
constexpr DecodedBounds kRoomNoticeBounds{kMaxNoticeRooms, kMaxNoticeBytes};
// What one notice decode may allocate for its lists and maps. A list is
// charged for every buffer it allocates as it grows, which add up to at most
// twice the list it ends with, and for its elements' padding, which the
// measure leaves out and which less than doubles a struct; four times the
// bound lets every notice within kMaxNoticeBytes decode, and a full frame
// fails while it is read at 512 MiB instead of the 1.6 GB its size alone
// would allow.
constexpr size_t kNoticeDecodeBudget = 4 * kMaxNoticeBytes;

// Whether a decoded value of that size stays within `bounds`; one log line
// naming `what` ("answer", "notice") when it does not.
bool WithinBounds(const platform::tars::DecodedSize& size, const DecodedBounds& bounds,
                  const char* what);

// Decodes a task's answer. An undecodable body, an answer that could not be
// deciphered (`errorCode` kAnswerDecipherFailed) and an empty body of an
// answer with a required field give the decode-error answer (CodeErrUnknown
// with kDecodeErrorText) instead of a default-constructed one that would read
// as success. An empty body of an answer whose fields are all optional is the
// encoding of that answer at its defaults, and decodes as such. An answer
// whose lists pass kMaxAnswerListEntries or whose memory passes
// kMaxAnswerBytes gives the over-limit answer (CodeErrUnknown with
// kAnswerOverLimitText). True when decoded within the bounds.
template <typename Resp>
bool DecodeAnswer(Resp& resp, const base_chat::AutoBuffer& in, int32_t errorCode = 0) {
  const char* failure = kDecodeErrorText;
  if (errorCode != kAnswerDecipherFailed) {
    if (in.Empty() && !platform::tars::HasRequiredField<Resp>()) {
      resp = Resp();
      return true;
    }
    if (Buf2Tars(resp, in) == 0) {
      if (WithinBounds(platform::tars::MeasureDecoded(resp), kAnswerBounds, "answer"))
        return true;
      failure = kAnswerOverLimitText;
    }
  }
  resp = Resp();
  resp.code = 100;
  resp.message = failure;
  return false;
}

// The text of a decoded value of `bytes` measured memory, for a log line or a
// report.
template <typename T>
std::string ShownValue(const T& value, size_t bytes) {
  return bytes <= kMaxShownBytes ? Tars2String(value) : NotShown(bytes);
}

template <typename T>
std::string ShownValue(const T& value) {
  return ShownValue(value, platform::tars::MeasureDecoded(value).bytes);
}

// How a pushed body decoded.
enum class NoticeDecode {
  kDecoded,
  // The body does not decode, or would allocate past kNoticeDecodeBudget:
  // the handler's failure line is logged.
  kUndecodable,
  // Decoded, but past its bounds: one log line. The handler acts on none of
  // it, except to acknowledge it when it asked for that (it has the ids).
  kOverBound,
};

// Decodes a pushed notice and measures it against `bounds` before its handler
// acts on any of it; `bytes`, when given, receives the memory it measured
// (what its callback item holds on the delivery queue).
template <typename T>
NoticeDecode DecodeNotice(T& out,
                          const base_chat::AutoBuffer& body,
                          const char* failureLine,
                          const DecodedBounds& bounds = kNoticeBounds,
                          size_t* bytes = nullptr) {
  if (Buf2Tars(out, body, kNoticeDecodeBudget) != 0) {
    if (base_chat::log::IsEnabled(base_chat::log::kError))
      ZLOG_ERROR("%s", failureLine);
    return NoticeDecode::kUndecodable;
  }
  const platform::tars::DecodedSize size = platform::tars::MeasureDecoded(out);
  if (bytes)
    *bytes = size.bytes;
  if (WithinBounds(size, bounds, "notice"))
    return NoticeDecode::kDecoded;
  return NoticeDecode::kOverBound;
}

// True once the client has released the engine. A task whose start reached
// the kit only after the client's reset ends then, on the kit's thread: it has
// no one left to answer, and reading the engine would build a new one after
// the release. Its end is dropped instead.
bool EngineReleased();

// Hands a callback item to the engine's delivery queue, when one is set.
void PostItem(const std::shared_ptr<JWTaskRespBase>& item);

// The compact one-line JSON text of `value` (sorted keys, no blanks), without
// a final line feed.
std::string CompactJson(const Json::Value& value);
// Hands `value` to the report log as compact JSON ending in a line feed, its
// texts shown by ShowTexts.
void PushReportLine(const Json::Value& value);

// Pushes a receive report: "priority" -1, the given "from", "to" and
// "callback", "rcv_time", "code" and "msg" (the result code's name), plus the
// extra members, as one compact JSON line to the report log.
void PushRecvReport(const std::string& from, const std::string& to, const std::string& callback,
                    int32_t reportCode, int32_t resultCode, const Json::Value* extra = nullptr);

}  // namespace jw_chat

#endif  // QUILLET_TASK_CGI_TASK_H_
