// A page call's answer as the recording of calls needs it: whether the engine
// refused the call (a refused call is no state, so it is not recorded) and
// the ids a creation answered (its record is keyed by them). Every answer
// still reaches the page's callback. The engine answers within the call, so
// the probe lives on the caller's stack; an answer given after the call
// returned would not be seen, and the call then counts as accepted.
#ifndef PLUGINS_LUMETH_ANSWER_PROBE_H_
#define PLUGINS_LUMETH_ANSWER_PROBE_H_

#include <string>

#include <json/json.h>

#include "plugins/lumeth/media_stream_engine.h"
#include "zarn/extension/extension_callbacks.h"

namespace lumeth {

class AnswerProbe : public zarn::extension::IExtensionMethodCallback {
 public:
  explicit AnswerProbe(zarn::extension::IExtensionMethodCallback* page) : page_(page) {}

  void OnFailed(int code, const char* text, int length) override {
    if (!answered_) {
      answered_ = true;
      // A failure with code 0 reaches the page as a success.
      refused_ = code != 0;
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
    }
    if (page_)
      page_->OnSucceed(text, length);
  }

  bool refused() const { return refused_; }
  int id() const { return id_; }
  int camera_id() const { return camera_id_; }

 private:
  zarn::extension::IExtensionMethodCallback* const page_;
  bool answered_ = false;
  bool refused_ = false;
  int id_ = 0;
  int camera_id_ = 0;
};

}  // namespace lumeth

#endif  // PLUGINS_LUMETH_ANSWER_PROBE_H_
