/*
 * Runs the tick on a thread of its own at a rate asked anew after each one, until Stop sets the
 * flag, wakes the timed wait and joins.
 */
#include "platform/zego/video_source.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>

namespace platform {
namespace zego {

VideoSource::VideoSource(std::string name, std::function<int()> fps, std::function<void()> tick)
    : name_(std::move(name)), fps_(std::move(fps)), tick_(std::move(tick)) {
  thread_ = std::thread([this] { Run(); });
}

VideoSource::~VideoSource() {
  Stop();
}

void VideoSource::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable())
    thread_.join();
}

void VideoSource::Run() {
  pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
  auto next = std::chrono::steady_clock::now();
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    // The lock is not held during a tick, so Stop can set the flag while one runs.
    lock.unlock();
    tick_();
    const int fps = std::max(1, std::min(60, fps_()));
    next += std::chrono::microseconds(1000000 / fps);
    const auto now = std::chrono::steady_clock::now();
    // After an overrun the schedule restarts from now, so missed ticks are dropped and not made up
    // in a burst.
    if (next < now)
      next = now;
    lock.lock();
    wake_.wait_until(lock, next, [this] { return stopping_; });
  }
}

}  // namespace zego
}  // namespace platform
