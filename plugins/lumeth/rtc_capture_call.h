// The steps that the RTC capturers' page operations share. An operation reads
// its own parameters, then opens the call: it writes the parameters to the
// log and reads "classType". A failed or refused read answers the parameter
// error. ClassType 1 names a capturer of the table by "id": an id no entry
// has answers "capture not found", an entry without a usable capturer -1.
// Any other classType names the one shared capturer; without it the call
// answers a success, or -1 where the operation says so. The capturer found
// is held under its operation lock until the call ends, after the answer,
// which the capturer gives.
#ifndef PLUGINS_LUMETH_RTC_CAPTURE_CALL_H_
#define PLUGINS_LUMETH_RTC_CAPTURE_CALL_H_

#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <json/json.h>

#include "plugins/lumeth/manager_answers.h"
#include "plugins/lumeth/media_stream_engine.h"
#include "plugins/lumeth/page_params.h"
#include "plugins/lumeth/rtc_capture_manager.h"
#include "plugins/lumeth/rtc_capture_wrap.h"
#include "plugins/scaffold/method_answer.h"

namespace lumeth {
namespace rtc_capture {

using Callback = RtcCaptureManager::Callback;

constexpr char kPrefix[] = "[RtcCaptureManager::";

using manager_answers::Fail;
using manager_answers::Log;

inline std::string ParamError(const std::string& operation) {
  return manager_answers::Text(kPrefix, operation, "] param error");
}

inline std::string NotFound(const std::string& operation) {
  return manager_answers::Text(kPrefix, operation, "] capture not found");
}

inline void LogParams(const std::string& operation, const std::string& params) {
  Log(0, manager_answers::Text(kPrefix, operation, "] params: ") + params);
}

}  // namespace rtc_capture

class RtcCaptureManager::CapturerCall {
 public:
  CapturerCall(const char* operation, const std::string& params, Callback* callback)
      : op_(operation), text_(params), params_(params), callback_(callback) {}

  // The reader for the operation's own parameters; a failed read fails Open.
  PageParams& params() { return params_; }
  // A value read well but refused by the operation fails Open the same way.
  void RefuseParams() { refused_ = true; }

  // Open logs "[MediaStreamEngine::<operation>] id: <id>" once the
  // parameters pass.
  CapturerCall& LogId() {
    log_id_ = true;
    return *this;
  }
  // Without the shared capturer Open answers -1 instead of a success.
  CapturerCall& FailWithoutShared() {
    fail_without_shared_ = true;
    return *this;
  }
  // The answer text for an id no entry has, logged at |level| (none below 0).
  CapturerCall& NotFoundText(std::string text, int level) {
    not_found_ = std::move(text);
    not_found_level_ = level;
    return *this;
  }

  // The steps above; false when the call is answered already.
  bool Open(const RtcCaptureManager& manager) {
    rtc_capture::LogParams(op_, text_);
    if (!(params_.ok() && !refused_ && params_.Int("classType", &class_type_))) {
      rtc_capture::Fail(callback_, 2, rtc_capture::ParamError(op_));
      return false;
    }
    const int id = params_.LooseInt("id");
    if (log_id_)
      rtc_capture::Log(0, "[MediaStreamEngine::" + op_ + "] id: " + std::to_string(id));
    if (class_type_ != 1) {
      wrap_ = manager.shared_capturer();
      if (!wrap_) {
        if (fail_without_shared_)
          scaffold::AnswerFailure(callback_, -1, "");
        else
          scaffold::AnswerSuccess(callback_, "");
        return false;
      }
    } else {
      if (!manager.Lookup(id, &wrap_)) {
        rtc_capture::Fail(callback_, 2,
                          not_found_.empty() ? rtc_capture::NotFound(op_) : not_found_,
                          not_found_level_);
        return false;
      }
      if (!wrap_) {
        scaffold::AnswerFailure(callback_, -1, "");
        return false;
      }
    }
    op_lock_ = std::unique_lock<std::mutex>(wrap_->op_lock());
    return true;
  }

  // The capturer after a successful Open.
  RtcCaptureWrap* wrap() const { return wrap_.get(); }
  int class_type() const { return class_type_; }

 private:
  const std::string op_;
  const std::string& text_;
  PageParams params_;
  Callback* const callback_;
  bool refused_ = false;
  bool log_id_ = false;
  bool fail_without_shared_ = false;
  std::string not_found_;
  int not_found_level_ = 3;
  int class_type_ = 0;
  std::shared_ptr<RtcCaptureWrap> wrap_;
  // Declared after wrap_, so the lock is let go before the capturer is.
  std::unique_lock<std::mutex> op_lock_;
};

}  // namespace lumeth

#endif  // PLUGINS_LUMETH_RTC_CAPTURE_CALL_H_
