/*
 * Keeps a wall time and a steady time that move together on SleepMs and Advance, while Set changes
 * the wall time alone, all under one mutex.
 */
#include "testing/support/fake_clock.h"

namespace zarn_testing {

FakeClock::FakeClock(int64_t start_ms) : now_ms_(start_ms) {}

int64_t FakeClock::NowMs() {
  std::lock_guard<std::mutex> lock(mutex_);
  return now_ms_;
}

int64_t FakeClock::SteadyMs() {
  std::lock_guard<std::mutex> lock(mutex_);
  return steady_ms_;
}

void FakeClock::SleepMs(int64_t ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++sleep_count_;
  // A sleep of zero or less still counts as a sleep but moves no time.
  if (ms <= 0)
    return;
  slept_ms_ += ms;
  now_ms_ += ms;
  steady_ms_ += ms;
}

void FakeClock::Advance(int64_t ms) {
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    now_ms_ += ms;
    steady_ms_ += ms;
    // The hook is copied under the lock and run after it is released; the mutex is not recursive,
    // so a hook that reads this clock would otherwise deadlock.
    hook = moved_hook_;
  }
  if (hook)
    hook();
}

void FakeClock::Set(int64_t now_ms) {
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The steady time stays put, so a test can make the wall clock jump, even backwards, without
    // disturbing measured intervals.
    now_ms_ = now_ms;
    hook = moved_hook_;
  }
  if (hook)
    hook();
}

void FakeClock::SetMovedHook(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  moved_hook_ = std::move(hook);
}

int64_t FakeClock::slept_ms() {
  std::lock_guard<std::mutex> lock(mutex_);
  return slept_ms_;
}

int FakeClock::sleep_count() {
  std::lock_guard<std::mutex> lock(mutex_);
  return sleep_count_;
}

}  // namespace zarn_testing
