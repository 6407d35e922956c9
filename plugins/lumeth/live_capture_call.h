// The steps that the live capturers' page operations share. A per-capturer
// operation writes its parameters to the log, reads "id" and then its own
// parameters, and opens the call: a failed read answers the parameter error,
// an id that no entry has answers "capture not found", and otherwise the
// entry's usable capturer (null when it has none) is held under its
// operation lock until the call ends, after the answer. An entry without a
// usable capturer answers as the pages expect of it, which each operation
// says itself.
#ifndef PLUGINS_LUMETH_LIVE_CAPTURE_CALL_H_
#define PLUGINS_LUMETH_LIVE_CAPTURE_CALL_H_

#include <memory>
#include <mutex>
#include <string>

#include <json/json.h>

#include "plugins/lumeth/live_capture_manager.h"
#include "plugins/lumeth/live_capture_manager_common.h"
#include "plugins/lumeth/live_capture_wrap.h"
#include "plugins/lumeth/page_params.h"

namespace lumeth {
namespace capture_manager {

using Callback = LiveCaptureManager::Callback;

// The log line every operation starts with.
inline void LogParams(const std::string& operation, const std::string& params) {
  Log(0, kPrefix + operation + "] params: " + params);
}

// The three answers of a successful operation: empty text, a code with empty
// text, and a JSON text.
inline void AnswerOk(Callback* callback) {
  scaffold::AnswerSuccess(callback, "");
}

inline void AnswerCode(Callback* callback, int code) {
  scaffold::AnswerFailure(callback, code, "");
}

inline void AnswerJson(Callback* callback, const Json::Value& value) {
  scaffold::AnswerSuccess(callback, StyledJson(value));
}

}  // namespace capture_manager

class LiveCaptureManager::CapturerCall {
 public:
  // Logs the parameters and reads "id".
  CapturerCall(const char* operation, const std::string& params, Callback* callback)
      : op_(operation), params_(params), callback_(callback) {
    capture_manager::LogParams(op_, params);
    params_.Int("id", &id_);
  }

  // The reader for the operation's own parameters; a failed read fails Open.
  PageParams& params() { return params_; }

  // Answers the parameter error after a failed read, |not_found| for an id
  // no entry has; false then. Otherwise takes the capturer under its lock.
  bool Open(const LiveCaptureManager& manager, const std::string& not_found) {
    if (!params_.ok()) {
      FailParams();
      return false;
    }
    if (!manager.Lookup(id_, &wrap_)) {
      capture_manager::Fail(callback_, 2, not_found);
      return false;
    }
    if (wrap_)
      op_lock_ = std::unique_lock<std::mutex>(wrap_->op_lock());
    return true;
  }
  bool Open(const LiveCaptureManager& manager) {
    return Open(manager, capture_manager::NotFound(op_));
  }

  // The usable capturer after Open, or null.
  LiveCaptureWrap* wrap() const { return wrap_.get(); }
  int id() const { return id_; }
  const std::string& op() const { return op_; }

  void FailParams() { capture_manager::Fail(callback_, 2, capture_manager::ParamError(op_)); }
  void Ok() { capture_manager::AnswerOk(callback_); }
  void Code(int code) { capture_manager::AnswerCode(callback_, code); }
  void Json(const Json::Value& value) { capture_manager::AnswerJson(callback_, value); }
  // A failure answer of code 2 with |text|, logged as an error.
  void Fail(const std::string& text) { capture_manager::Fail(callback_, 2, text); }
  Callback* callback() const { return callback_; }

 private:
  const std::string op_;
  PageParams params_;
  Callback* const callback_;
  int id_ = 0;
  std::shared_ptr<LiveCaptureWrap> wrap_;
  // Declared after wrap_, so the lock is let go before the capturer is.
  std::unique_lock<std::mutex> op_lock_;
};

}  // namespace lumeth

#endif  // PLUGINS_LUMETH_LIVE_CAPTURE_CALL_H_
