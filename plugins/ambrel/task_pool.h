// A fixed pool of worker threads running posted tasks, with serial queues on
// top: tasks posted to one queue run one after another in posting order, on
// whichever worker is free.
#ifndef PLUGINS_AMBREL_TASK_POOL_H_
#define PLUGINS_AMBREL_TASK_POOL_H_

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace ems {

class TaskPool {
 public:
  using Task = std::function<void()>;

  TaskPool();
  ~TaskPool();  // Stop(true)
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Starts |threads| workers; a stopped pool can be started again.
  void Resize(size_t threads);
  // false once the pool is stopping or stopped.
  bool Push(Task task);
  // Stops the workers and joins them. With |wait| every queued task runs
  // first; without it queued tasks that have not started are dropped.
  void Stop(bool wait);
  bool running();

 private:
  void WorkerLoop();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::condition_variable idle_;
  std::deque<Task> queue_;
  size_t active_ = 0;
  std::vector<std::thread> threads_;
  bool stopping_ = false;
  bool running_ = false;
};

// Tasks of one queue run in posting order, never two at once.
class SerialQueue : public std::enable_shared_from_this<SerialQueue> {
 public:
  explicit SerialQueue(TaskPool* pool) : pool_(pool) {}
  // false when the pool refuses work.
  bool Post(TaskPool::Task task);
  // Blocks until every task posted before the call has run.
  bool Flush();

 private:
  void RunNext();

  TaskPool* pool_;
  std::mutex mutex_;
  std::deque<TaskPool::Task> tasks_;
  bool scheduled_ = false;
};

}  // namespace ems

#endif  // PLUGINS_AMBREL_TASK_POOL_H_
