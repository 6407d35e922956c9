// A single thread that runs posted tasks one after another, in posting order.
#ifndef SRC_UTIL_ORDERED_WORKER_H_
#define SRC_UTIL_ORDERED_WORKER_H_

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace util {

// Where ordered work is posted. The browser host's event loop is one; until
// it is installed the report manager uses its own OrderedWorker.
class TaskRunner {
 public:
  virtual ~TaskRunner() = default;
  // false when the task was not accepted (the runner is stopped).
  virtual bool PostTask(std::function<void()> task) = 0;
};

class OrderedWorker : public TaskRunner {
 public:
  explicit OrderedWorker(std::string thread_name = "ordered_worker");
  // Stop(). When one of its own tasks destroys the worker, the thread cannot
  // be joined; it is detached and finishes the queued tasks on its own.
  ~OrderedWorker() override;
  OrderedWorker(const OrderedWorker&) = delete;
  OrderedWorker& operator=(const OrderedWorker&) = delete;

  // Starts the thread on first use.
  bool PostTask(std::function<void()> task) override;
  // Runs every task posted so far, then joins the thread. Tasks posted later
  // (also by the running tasks) are refused. Called by one of its own tasks it
  // only refuses new tasks; the thread is joined by a later Stop() from
  // another thread or by the destructor.
  void Stop();
  // Blocks until every task posted before the call has run.
  void WaitUntilIdle();
  bool IsOnWorkerThread() const;

 private:
  // What the thread uses. The thread holds its own reference, so a thread
  // that had to be detached never touches freed memory.
  struct State {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<std::function<void()>> tasks;
    bool busy = false;
    bool stopped = false;
    std::thread::id thread_id;
  };

  static void Run(std::shared_ptr<State> state, std::string thread_name);
  void StopAndRelease(bool destroying);

  const std::string thread_name_;
  const std::shared_ptr<State> state_;
  std::thread thread_;  // guarded by state_->mutex
};

}  // namespace util

#endif  // SRC_UTIL_ORDERED_WORKER_H_
