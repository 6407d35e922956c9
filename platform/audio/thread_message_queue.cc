/*
 * Passes messages between threads in the order they were posted, with one mutex guarding the deque
 * and a condition variable waking a waiting Get.
 */
#include "platform/audio/thread_message_queue.h"

#include <chrono>

namespace platform {
namespace audio {

void ThreadMessageQueue::Post(const ThreadMessage& message) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.push_back(message);
  }
  posted_.notify_one();
}

bool ThreadMessageQueue::Get(ThreadMessage* message, int timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The condition is tested before any sleep, so a zero time-out still takes a message already
  // queued.
  const auto ready = [this] { return !messages_.empty(); };
  if (timeout_ms < 0)
    posted_.wait(lock, ready);
  else if (!posted_.wait_for(lock, std::chrono::milliseconds(timeout_ms), ready))
    return false;
  *message = messages_.front();
  messages_.pop_front();
  return true;
}

size_t ThreadMessageQueue::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return messages_.size();
}

}  // namespace audio
}  // namespace platform
