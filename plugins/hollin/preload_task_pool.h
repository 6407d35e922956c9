// The worker threads of one manager's tasks and removals, with the stop flag
// they poll and the table of the outside tools they are running.
#ifndef PLUGINS_HOLLIN_PRELOAD_TASK_POOL_H_
#define PLUGINS_HOLLIN_PRELOAD_TASK_POOL_H_

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace platform {
namespace os {
class RunningTool;
}
}  // namespace platform

namespace qeb {
namespace preload {

// One piece of work for the pool. The pool runs it once and deletes it on the
// thread that ran it; a job dropped by a stop is deleted without running.
class PoolJob {
 public:
  virtual ~PoolJob() = default;
  virtual void run() = 0;
};

// Jobs run in the order they were started, at most maxThreadCount() at once,
// on threads the pool starts when work waits and joins when it is destroyed.
class PreloadTaskPool {
 public:
  // Bounds of the threads (the count asked for is clamped to 1..kMaxThreads)
  // and of the jobs waiting for one.
  static constexpr int kMaxThreads = 16;
  static constexpr size_t kMaxQueued = 4096;

  // |maxThreads| is fixed for the pool's life.
  explicit PreloadTaskPool(int maxThreads);
  // Stops, drops what is queued and joins every thread (running jobs end
  // first). Run from a job of this pool (its last owner was that job), the
  // pool joins every other thread and lets its own end on its own.
  ~PreloadTaskPool();

  PreloadTaskPool(const PreloadTaskPool&) = delete;
  PreloadTaskPool& operator=(const PreloadTaskPool&) = delete;

  // Clears the stop flag and queues |job| behind the jobs already waiting.
  // When the queue is full or no thread can run it, answers false and leaves
  // the job with the caller.
  bool start(std::unique_ptr<PoolJob>& job);
  // Sets the stop flag, drops what is queued and kills this pool's running
  // tools (never anybody else's).
  void stop();
  // Waits until no job is queued or running.
  void waitForDone();
  bool stopped() const { return m_stop.load(); }
  int maxThreadCount() const { return m_maxThreads; }

  // A task's tool while it runs. A tool tracked after a stop is killed at
  // once, so a stop can never miss a tool started just after it.
  void trackTool(platform::os::RunningTool* tool);
  void untrackTool(platform::os::RunningTool* tool);

 private:
  struct State;

  const int m_maxThreads;
  // Shared with the threads, so a thread that outlives the pool (the one whose
  // job destroyed it) still finds its queue.
  std::shared_ptr<State> m_state;
  // Guarded by the state's mutex.
  std::vector<std::thread> m_threads;
  std::atomic<bool> m_stop{false};
  std::mutex m_toolsMutex;
  std::set<platform::os::RunningTool*> m_tools;
};

}  // namespace preload
}  // namespace qeb

#endif  // PLUGINS_HOLLIN_PRELOAD_TASK_POOL_H_
