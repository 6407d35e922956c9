// A single thread that runs posted tasks one after another, in posting order.
#ifndef SRC_UTIL_ORDERED_WORKER_H_
#define SRC_UTIL_ORDERED_WORKER_H_

#include <condition_variable>
#include <deque>
#include <functional>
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
  ~OrderedWorker() override;  // Stop()
  OrderedWorker(const OrderedWorker&) = delete;
  OrderedWorker& operator=(const OrderedWorker&) = delete;

  // Starts the thread on first use.
  bool PostTask(std::function<void()> task) override;
  // Runs every task posted so far, then joins the thread. Tasks posted later
  // (also by the running tasks) are refused.
  void Stop();
  // Blocks until every task posted before the call has run.
  void WaitUntilIdle();
  bool IsOnWorkerThread() const;

 private:
  void Run();

  const std::string thread_name_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> tasks_;
  bool busy_ = false;
  bool stopped_ = false;
  std::thread thread_;
};

}  // namespace util

#endif  // SRC_UTIL_ORDERED_WORKER_H_
