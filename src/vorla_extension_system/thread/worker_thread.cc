#include "src/vorla_extension_system/thread/worker_thread.h"

#include <unistd.h>

#include <utility>

namespace vorla_extension {
namespace thread {

WorkerThread::WorkerThread() = default;

WorkerThread::~WorkerThread() {
  Stop();
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id())
      thread_.detach();
    else
      thread_.join();
  }
}

void WorkerThread::Start() {
  if (thread_.joinable())
    return;
  // The flag is cleared before the thread exists, so the new thread can never
  // read a stale "stopped" and end at once.
  {
    std::lock_guard<std::mutex> lock(state_lock_);
    stopped_ = false;
    stop_requested_ = false;
  }
  thread_ = std::thread(&WorkerThread::Run, this);
}

void WorkerThread::Stop() {
  {
    std::lock_guard<std::mutex> lock(state_lock_);
    if (stopped_ || stop_requested_)
      return;
    stop_requested_ = true;
  }
  PostTask([this] {
    std::lock_guard<std::mutex> lock(state_lock_);
    stopped_ = true;
  });
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
    thread_.join();
}

void WorkerThread::PostTask(Task task) {
  {
    std::lock_guard<std::mutex> lock(queue_lock_);
    queue_.push_back(std::move(task));
  }
  queue_changed_.notify_one();
}

pid_t WorkerThread::GetThreadId() {
  return thread_id_.load();
}

void WorkerThread::Run() {
  thread_id_.store(::gettid());
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(state_lock_);
      if (stopped_)
        break;
    }
    Task task;
    {
      std::unique_lock<std::mutex> lock(queue_lock_);
      queue_changed_.wait(lock, [this] { return !queue_.empty(); });
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    if (task)
      task();
  }
  thread_id_.store(0);
}

}  // namespace thread
}  // namespace vorla_extension
