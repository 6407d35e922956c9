#ifndef SRC_VORLA_EXTENSION_SYSTEM_THREAD_WORKER_THREAD_H_
#define SRC_VORLA_EXTENSION_SYSTEM_THREAD_WORKER_THREAD_H_

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace vorla_extension {
namespace thread {

using Task = std::function<void()>;

// One thread that runs the tasks posted to it, one at a time, in posting order.
class WorkerThread {
 public:
  WorkerThread();
  // Stops the worker when it still runs and joins its thread (unless the
  // destructor runs on the worker itself).
  virtual ~WorkerThread();
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // Starts the thread. A worker starts once; later calls do nothing.
  virtual void Start();
  // Queues a stop task behind everything posted so far and joins the thread.
  // On the worker itself it only queues the stop task: a thread cannot join
  // itself, the owner joins it later.
  virtual void Stop();
  // A task without a callable is skipped when its turn comes.
  virtual void PostTask(Task task);
  // System id (gettid) of the worker's thread; 0 while it does not run.
  virtual pid_t GetThreadId();

 private:
  void Run();

  std::mutex queue_lock_;
  std::condition_variable queue_changed_;
  std::deque<Task> queue_;

  std::mutex state_lock_;
  bool stopped_ = false;
  bool stop_requested_ = false;

  std::atomic<pid_t> thread_id_{0};
  std::thread thread_;
};

}  // namespace thread
}  // namespace vorla_extension

#endif  // SRC_VORLA_EXTENSION_SYSTEM_THREAD_WORKER_THREAD_H_
