// The engine's worker threads: every job a page method starts runs on one of
// them, and the engine's stop sets one token and joins them all, so nothing of
// the plug-in runs after the engine is gone.
#ifndef PLUGINS_FENNICK_OWNED_THREADS_H_
#define PLUGINS_FENNICK_OWNED_THREADS_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "plugins/scaffold/job_threads.h"

namespace fennick {

class OwnedThreads {
 public:
  OwnedThreads() = default;
  ~OwnedThreads();
  OwnedThreads(const OwnedThreads&) = delete;
  OwnedThreads& operator=(const OwnedThreads&) = delete;

  // Runs |body| on a new thread. false when the set is stopping or the thread
  // cannot be started; the body then never runs.
  bool Start(std::function<void()> body);
  // Sets the stop token and wakes every wait.
  void RequestStop();
  // Sets the stop token, wakes every wait and joins every thread.
  void StopAndJoin();
  bool stopping() const { return stop_.load(); }
  const std::atomic<bool>* stop_token() const { return &stop_; }
  // Waits |ms|, or less once the set stops; true when the whole wait passed.
  bool Wait(int64_t ms);
  // Threads started and not yet joined.
  size_t live_count();

  // Makes every later Start fail, as when the system has no thread left.
  static void FailStartsForTesting(bool fail);

 private:
  std::mutex mutex_;  // with wake_, for the waits
  std::condition_variable wake_;
  std::atomic<bool> stop_{false};
  scaffold::JobThreads threads_;
};

}  // namespace fennick

#endif  // PLUGINS_FENNICK_OWNED_THREADS_H_
