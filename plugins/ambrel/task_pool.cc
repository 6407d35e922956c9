#include "plugins/ambrel/task_pool.h"

#include <future>

namespace ems {

TaskPool::TaskPool() = default;

TaskPool::~TaskPool() {
  Stop(true);
}

void TaskPool::Resize(size_t threads) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_)
    return;
  running_ = true;
  while (threads_.size() < threads)
    threads_.emplace_back(&TaskPool::WorkerLoop, this);
}

bool TaskPool::Push(Task task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_ || stopping_)
      return false;
    queue_.push_back(std::move(task));
  }
  changed_.notify_one();
  return true;
}

bool TaskPool::running() {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_ && !stopping_;
}

void TaskPool::Stop(bool wait) {
  std::vector<std::thread> threads;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!running_)
      return;
    if (wait) {
      // Running tasks may still queue their follow-ups (serial queues do),
      // so drain until the pool is idle, not just until the queue is empty.
      idle_.wait(lock, [this] { return queue_.empty() && active_ == 0; });
    } else {
      queue_.clear();
    }
    stopping_ = true;
    threads.swap(threads_);
  }
  changed_.notify_all();
  for (std::thread& thread : threads)
    thread.join();
  std::lock_guard<std::mutex> lock(mutex_);
  queue_.clear();
  stopping_ = false;
  running_ = false;
}

void TaskPool::WorkerLoop() {
  for (;;) {
    Task task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return !queue_.empty() || stopping_; });
      if (queue_.empty())
        return;
      task = std::move(queue_.front());
      queue_.pop_front();
      ++active_;
    }
    try {
      task();
    } catch (...) {
      // A task's failure is its own; the worker goes on.
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (--active_ == 0 && queue_.empty())
      idle_.notify_all();
  }
}

bool SerialQueue::Post(TaskPool::Task task) {
  std::lock_guard<std::mutex> lock(mutex_);
  tasks_.push_back(std::move(task));
  if (scheduled_)
    return true;
  std::shared_ptr<SerialQueue> self = shared_from_this();
  if (!pool_->Push([self] { self->RunNext(); })) {
    tasks_.pop_back();
    return false;
  }
  scheduled_ = true;
  return true;
}

// Runs one task, then hands the rest back to the pool, so a busy file never
// holds a worker for longer than one task.
void SerialQueue::RunNext() {
  TaskPool::Task task;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (tasks_.empty()) {
      scheduled_ = false;
      return;
    }
    task = std::move(tasks_.front());
    tasks_.pop_front();
  }
  try {
    task();
  } catch (...) {
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (tasks_.empty()) {
    scheduled_ = false;
    return;
  }
  std::shared_ptr<SerialQueue> self = shared_from_this();
  if (!pool_->Push([self] { self->RunNext(); })) {
    // The pool is stopping without waiting: what is left is dropped.
    tasks_.clear();
    scheduled_ = false;
  }
}

bool SerialQueue::Flush() {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  if (!Post([done] { done->set_value(); }))
    return false;
  finished.wait();
  return true;
}

}  // namespace ems
