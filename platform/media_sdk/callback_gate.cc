/*
 * Records running callbacks by thread id under one mutex, so that Close can wait for the other
 * threads; each Enter that returned true needs a Leave on the same thread.
 */
#include "platform/media_sdk/callback_gate.h"

namespace platform {
namespace media_sdk {

bool CallbackGate::Enter() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_)
    return false;
  in_flight_.insert(std::this_thread::get_id());
  return true;
}

void CallbackGate::Leave() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = in_flight_.find(std::this_thread::get_id());
    if (it != in_flight_.end())
      in_flight_.erase(it);
  }
  left_.notify_all();
}

void CallbackGate::Close() {
  std::unique_lock<std::mutex> lock(mutex_);
  closed_ = true;
  const std::thread::id self = std::this_thread::get_id();
  // Two nested callbacks on this thread give 2 == 2, so Close does not wait for itself.
  left_.wait(lock, [&] { return in_flight_.size() == in_flight_.count(self); });
}

bool CallbackGate::closed() {
  std::lock_guard<std::mutex> lock(mutex_);
  return closed_;
}

}  // namespace media_sdk
}  // namespace platform
