#ifndef SRC_VORLA_EXTENSION_SYSTEM_THREAD_WORKER_THREAD_H_
#define SRC_VORLA_EXTENSION_SYSTEM_THREAD_WORKER_THREAD_H_

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace vorla_extension {
namespace thread {

using Task = std::function<void()>;

// Work a worker does instead of sleeping while its queue is empty, such as
// reading the socket whose messages become its tasks: the message then costs
// the wake-up of one thread instead of two.
class IdleWork {
 public:
  virtual ~IdleWork() = default;
  // Runs on the worker while its queue is empty. Returns true once it has
  // done something that may have posted tasks, or once |wake_fd| turns
  // readable: another thread posted a task (the worker clears the descriptor).
  // False when it has nothing to do for now: the worker then sleeps until the
  // next post and asks again when its queue is next empty.
  virtual bool RunWhileIdle(int wake_fd) = 0;
};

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
  // What the worker does while its queue is empty (none: it sleeps). Kept
  // until replaced; a work that is running finishes its pass first.
  void SetIdleWork(std::shared_ptr<IdleWork> work);

 private:
  void Run();

  std::mutex queue_lock_;
  std::condition_variable queue_changed_;
  std::deque<Task> queue_;
  // Under queue_lock_: the idle work, the eventfd that wakes it, whether it
  // runs now and whether a post has written the eventfd since it began.
  std::shared_ptr<IdleWork> idle_work_;
  int wake_fd_ = -1;
  bool in_idle_work_ = false;
  bool wake_written_ = false;

  std::mutex state_lock_;
  bool stopped_ = false;
  bool stop_requested_ = false;

  std::atomic<pid_t> thread_id_{0};
  std::thread thread_;
};

}  // namespace thread
}  // namespace vorla_extension

#endif  // SRC_VORLA_EXTENSION_SYSTEM_THREAD_WORKER_THREAD_H_
