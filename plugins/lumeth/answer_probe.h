// A page call's answer as the recording of calls needs it: whether the engine
// refused the call (a refused call is no state, so it is not recorded) and
// the ids a creation answered (its record is keyed by them). The call is
// recorded (|accepted|) before its first answer goes on to the page, so no
// call the page makes on what the answer told it is recorded ahead of it.
// The engine answers within the call, so the probe lives on the caller's
// stack; a call that gave no answer by its return counts as accepted.
#ifndef PLUGINS_LUMETH_ANSWER_PROBE_H_
#define PLUGINS_LUMETH_ANSWER_PROBE_H_

#include <functional>
#include <string>
#include <utility>

#include <json/json.h>

#include "plugins/lumeth/media_stream_engine.h"
#include "zarn/extension/extension_callbacks.h"

namespace lumeth {

class AnswerProbe : public zarn::extension::IExtensionMethodCallback {
 public:
  // |accepted| gets the ids a creation answered (0 when none).
  AnswerProbe(zarn::extension::IExtensionMethodCallback* page,
              std::function<void(int id, int camera_id)> accepted)
      : page_(page), accepted_(std::move(accepted)) {}

  // After the call: records a call that was not answered.
  void Finish() {
    if (!answered_) {
      answered_ = true;
      accepted_(0, 0);
    }
  }

  void OnFailed(int code, const char* text, int length) override {
    if (!answered_) {
      answered_ = true;
      // A failure with code 0 reaches the page as a success.
      if (code == 0)
        accepted_(0, 0);
    }
    if (page_)
      page_->OnFailed(code, text, length);
  }
  void OnSucceed(const char* text, int length) override {
    if (!answered_) {
      answered_ = true;
      Json::Value answer;
      if (text && length > 0 && ParseJson(std::string(text, static_cast<size_t>(length)), &answer) &&
          answer.isObject()) {
        if (answer["id"].isInt())
          id_ = answer["id"].asInt();
        if (answer["camera_id"].isInt())
          camera_id_ = answer["camera_id"].asInt();
      }
      accepted_(id_, camera_id_);
    }
    if (page_)
      page_->OnSucceed(text, length);
  }


 private:
  zarn::extension::IExtensionMethodCallback* const page_;
  const std::function<void(int, int)> accepted_;
  bool answered_ = false;
  int id_ = 0;
  int camera_id_ = 0;
};

}  // namespace lumeth

#endif  // PLUGINS_LUMETH_ANSWER_PROBE_H_
