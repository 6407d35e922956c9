/*
 * Runs jobs on threads that share one stop flag. Start hands each body over together with that
 * flag; RequestStop raises it and wakes the sleepers in Wait, and StopAndJoin, which the
 * destructor also runs, then waits for the threads to end.
 */
#include "plugins/fennick/owned_threads.h"

#include <chrono>
#include <system_error>
#include <utility>

namespace fennick {
namespace {

std::atomic<bool> g_fail_starts{false};

}  // namespace

OwnedThreads::~OwnedThreads() {
  StopAndJoin();
}

void OwnedThreads::FailStartsForTesting(bool fail) {
  g_fail_starts = fail;
}

bool OwnedThreads::Start(std::function<void()> body) {
  if (g_fail_starts)
    return false;
  try {
    return threads_.Start(std::move(body), &stop_);
  } catch (const std::system_error&) {
    return false;
  }
}

void OwnedThreads::RequestStop() {
  {
    // Set under the mutex that Wait holds while it tests the flag; otherwise the wake-up could
    // fall between test and sleep, and the thread would sleep its full time.
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
}

void OwnedThreads::StopAndJoin() {
  RequestStop();
  threads_.JoinAll();
}

bool OwnedThreads::Wait(int64_t ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  // wait_for returns the predicate, true once stopped, hence the negation. A negative time counts
  // as 0.
  return !wake_.wait_for(lock, std::chrono::milliseconds(ms < 0 ? 0 : ms),
                         [this] { return stop_.load(); });
}

size_t OwnedThreads::live_count() {
  return threads_.LiveCount();
}

}  // namespace fennick
