// The steps that the RTC players' page operations share. An operation reads
// "id" and its own parameters, writes them to the log where it does so, and
// opens the call: a failed read answers the parameters themselves with code 2
// (or the refusal, code 3, where the operation says so), an id no player has
// answers the refusal, and otherwise the player is held under its operation
// lock until the call ends, after the answer. OpenPlayer also refuses a
// player without an SDK object.
#ifndef PLUGINS_LUMETH_RTC_PLAYER_CALL_H_
#define PLUGINS_LUMETH_RTC_PLAYER_CALL_H_

#include <memory>
#include <mutex>
#include <string>

#include <json/json.h>

#include "plugins/lumeth/manager_answers.h"
#include "plugins/lumeth/media_stream_engine.h"
#include "plugins/lumeth/page_params.h"
#include "plugins/lumeth/rtc_player_manager.h"
#include "plugins/lumeth/rtc_player_wrap.h"
#include "plugins/scaffold/method_answer.h"

namespace lumeth {
namespace rtc_player {

using Callback = RtcPlayerManager::Callback;

constexpr char kPrefix[] = "[RtcPlayerManager::";

using manager_answers::Log;

inline void LogParams(const std::string& operation, const std::string& params) {
  Log(0, manager_answers::Text(kPrefix, operation, "] params: ") + params);
}

// The refusal: code 3 with empty text.
inline void Refuse(Callback* callback) {
  scaffold::AnswerFailure(callback, 3, "");
}

// {"ret": true}.
inline void RetTrue(Callback* callback) {
  Json::Value answer(Json::objectValue);
  answer["ret"] = true;
  scaffold::AnswerSuccess(callback, StyledJson(answer));
}

// {"ret": true} for true, the refusal for false.
inline void BoolAnswer(Callback* callback, bool value) {
  if (value)
    RetTrue(callback);
  else
    Refuse(callback);
}

// The parameter error: code 2 with the parameters as its text.
inline void ParamsFailure(Callback* callback, const std::string& params) {
  scaffold::AnswerFailure(callback, 2, params);
}

}  // namespace rtc_player

class RtcPlayerManager::PlayerCall {
 public:
  // Reads "id".
  PlayerCall(const char* operation, const std::string& params, Callback* callback)
      : op_(operation), text_(params), params_(params), callback_(callback) {
    params_.Int("id", &id_);
  }

  // Writes "[RtcPlayerManager::<operation>] params: <params>" to the log.
  void LogParams() { rtc_player::LogParams(op_, text_); }
  // The reader for the operation's own parameters; a failed read fails Open.
  PageParams& params() { return params_; }
  // A value read well but refused by the operation fails Open the same way.
  void RefuseParams() { refused_ = true; }
  // A failed read answers the refusal instead of the parameter error.
  PlayerCall& RefuseParamErrors() {
    refuse_param_errors_ = true;
    return *this;
  }

  // The steps above; false when the call is answered already.
  bool Open(const RtcPlayerManager& manager) {
    if (!params_.ok() || refused_) {
      if (refuse_param_errors_)
        rtc_player::Refuse(callback_);
      else
        rtc_player::ParamsFailure(callback_, text_);
      return false;
    }
    wrap_ = manager.Find(id_);
    if (!wrap_) {
      rtc_player::Refuse(callback_);
      return false;
    }
    op_lock_ = std::unique_lock<std::mutex>(wrap_->op_lock());
    return true;
  }
  // As Open, and the refusal for a player without an SDK object.
  bool OpenPlayer(const RtcPlayerManager& manager) {
    if (!Open(manager))
      return false;
    if (!wrap_->player()) {
      rtc_player::Refuse(callback_);
      return false;
    }
    return true;
  }

  // After Open: the player's wrap and its SDK object.
  RtcPlayerWrap* wrap() const { return wrap_.get(); }
  VantorMediaSdk::IRtcPlayer* player() const { return wrap_->player(); }

  void RetTrue() { rtc_player::RetTrue(callback_); }
  void BoolAnswer(bool value) { rtc_player::BoolAnswer(callback_, value); }
  void Json(const Json::Value& value) { scaffold::AnswerSuccess(callback_, StyledJson(value)); }

 private:
  const std::string op_;
  const std::string& text_;
  PageParams params_;
  Callback* const callback_;
  int id_ = 0;
  bool refused_ = false;
  bool refuse_param_errors_ = false;
  std::shared_ptr<RtcPlayerWrap> wrap_;
  // Declared after wrap_, so the lock is let go before the player is.
  std::unique_lock<std::mutex> op_lock_;
};

}  // namespace lumeth

#endif  // PLUGINS_LUMETH_RTC_PLAYER_CALL_H_
