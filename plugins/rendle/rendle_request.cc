/*
 * Guards the last answer text with a mutex; reading returns a copy, usable without the lock.
 */
#include "plugins/rendle/rendle_request.h"

namespace rendle {

void RendleRequest::SetAnswer(const std::string& answer) {
  std::lock_guard<std::mutex> lock(answer_mutex_);
  answer_ = answer;
}

std::string RendleRequest::answer() {
  std::lock_guard<std::mutex> lock(answer_mutex_);
  return answer_;
}

}  // namespace rendle
