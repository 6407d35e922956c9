// The steps that the live players' page operations share. An operation
// writes its parameters to the log, reads "id" and then its own parameters,
// and opens the call: a failed read answers the parameter error, an id no
// player has answers "player not found", and otherwise the player is held
// under its operation lock until the call ends, after the answer.
#ifndef PLUGINS_LUMETH_LIVE_PLAYER_CALL_H_
#define PLUGINS_LUMETH_LIVE_PLAYER_CALL_H_

#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "plugins/lumeth/live_player_manager.h"
#include "plugins/lumeth/live_player_wrap.h"
#include "plugins/lumeth/manager_answers.h"
#include "plugins/lumeth/media_stream_engine.h"
#include "plugins/lumeth/page_params.h"
#include "plugins/scaffold/method_answer.h"

namespace lumeth {
namespace live_player {

using Callback = LivePlayerManager::Callback;

constexpr char kPrefix[] = "[LivePlayerManager::";

using manager_answers::Fail;
using manager_answers::Log;

inline std::string ParamError(const std::string& operation) {
  return manager_answers::Text(kPrefix, operation, "] param error");
}

inline std::string NotFound(const std::string& operation) {
  return manager_answers::Text(kPrefix, operation, "] player not found");
}

}  // namespace live_player

class LivePlayerManager::PlayerCall {
 public:
  // Logs "<prefix><operation><log_tail><params>" and reads "id". Most
  // operations log "] params: "; a few have their own tail.
  PlayerCall(const char* operation,
             const std::string& params,
             Callback* callback,
             const char* log_tail = "] params: ")
      : op_(operation), params_(params), callback_(callback) {
    live_player::Log(0, live_player::kPrefix + op_ + log_tail + params);
    params_.Int("id", &id_);
  }

  // The reader for the operation's own parameters; a failed read fails Open.
  PageParams& params() { return params_; }
  // The answer text after a failed read, logged at |level|.
  PlayerCall& ParamErrorText(std::string text, int level) {
    param_error_ = std::move(text);
    param_error_level_ = level;
    return *this;
  }

  // Answers the parameter error or "player not found" and gives false, or
  // takes the player under its lock.
  bool Open(const LivePlayerManager& manager) {
    if (!params_.ok()) {
      live_player::Fail(callback_, 2,
                        param_error_.empty() ? live_player::ParamError(op_) : param_error_,
                        param_error_level_);
      return false;
    }
    wrap_ = manager.Find(id_);
    if (!wrap_) {
      live_player::Fail(callback_, 2, live_player::NotFound(op_));
      return false;
    }
    op_lock_ = std::unique_lock<std::mutex>(wrap_->op_lock());
    return true;
  }

  // After Open: the player's wrap and its SDK object (null when none).
  LivePlayerWrap* wrap() const { return wrap_.get(); }
  VantorMediaSdk::ILivePlayer* player() const { return wrap_->player(); }

  // The answers: a success with empty text, a code with empty text (0 is a
  // success), a JSON text.
  void Ok() { scaffold::AnswerSuccess(callback_, ""); }
  void Code(int code) { scaffold::AnswerFailure(callback_, code, ""); }
  void Json(const Json::Value& value) { scaffold::AnswerSuccess(callback_, StyledJson(value)); }

 private:
  const std::string op_;
  PageParams params_;
  Callback* const callback_;
  int id_ = 0;
  std::string param_error_;
  int param_error_level_ = 3;
  std::shared_ptr<LivePlayerWrap> wrap_;
  // Declared after wrap_, so the lock is let go before the player is.
  std::unique_lock<std::mutex> op_lock_;
};

}  // namespace lumeth

#endif  // PLUGINS_LUMETH_LIVE_PLAYER_CALL_H_
