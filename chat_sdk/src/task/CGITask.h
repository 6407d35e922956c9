#ifndef QUILLET_TASK_CGI_TASK_H_
#define QUILLET_TASK_CGI_TASK_H_

#include <cstdint>
#include <memory>
#include <string>

#include "jw_chat/PMLimits.h"
#include "longlink/auto_buffer.h"
#include "tars/tars_memory.h"
#include "task/LogReport.h"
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

// The most entries any one list of a decoded answer may hold. The lists of
// answers name the rooms, keys, peers or counters a request asked about, or a
// screen of messages: a few dozen, and ten thousand leaves room for any honest
// server and stops a lying one.
constexpr size_t kMaxAnswerListEntries = 10000;
// The most memory one decoded answer may take is kMaxHistoryBytes of the
// public limits: the host sizes its events by it, so an answer the SDK keeps
// reaches the page whole.
constexpr size_t kMaxAnswerBytes = kMaxHistoryBytes;

// The answer past those bounds: CodeErrUnknown (the server broke its side of
// the request) with this text, and none of what it brought.
constexpr const char* kAnswerOverLimitText = "answer over limit";

// Whether a decoded answer of that size stays within the bounds above; one
// log line when it does not (the task's own answer line that follows names
// the task).
bool AnswerWithinBounds(const platform::tars::DecodedSize& size);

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
      if (AnswerWithinBounds(platform::tars::MeasureDecoded(resp)))
        return true;
      failure = kAnswerOverLimitText;
    }
  }
  resp = Resp();
  resp.code = 100;
  resp.message = failure;
  return false;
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
// Hands `value` to the report log as compact JSON ending in a line feed.
void PushReportLine(const Json::Value& value);

// Pushes a receive report: "priority" -1, the given "from", "to" and
// "callback", "rcv_time", "code" and "msg" (the result code's name), plus the
// extra members, as one compact JSON line to the report log.
void PushRecvReport(const std::string& from, const std::string& to, const std::string& callback,
                    int32_t reportCode, int32_t resultCode, const Json::Value* extra = nullptr);

}  // namespace jw_chat

#endif  // QUILLET_TASK_CGI_TASK_H_
