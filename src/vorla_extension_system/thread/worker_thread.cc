#include "src/vorla_extension_system/thread/worker_thread.h"

#include <stdint.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <utility>

namespace vorla_extension {
namespace thread {

namespace {
// The worker whose thread this is, if any: its own posts need no wake-up.
thread_local const WorkerThread* current_worker = nullptr;
}  // namespace

WorkerThread::WorkerThread() = default;

WorkerThread::~WorkerThread() {
  Stop();
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id())
      thread_.detach();
    else
      thread_.join();
  }
  if (wake_fd_ >= 0)
    close(wake_fd_);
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
    // The worker looks at its queue when its idle work returns; only another
    // thread must make it return. The write is made under the lock: the
    // worker clears the descriptor under it when wake_written_ is set, and a
    // write that came after that clearing would stay readable and make every
    // later idle work return at once.
    if (in_idle_work_ && !wake_written_ && current_worker != this) {
      wake_written_ = true;
      uint64_t one = 1;
      ssize_t ignored = write(wake_fd_, &one, sizeof(one));
      (void)ignored;
    }
  }
  queue_changed_.notify_one();
}

void WorkerThread::SetIdleWork(std::shared_ptr<IdleWork> work) {
  std::lock_guard<std::mutex> lock(queue_lock_);
  if (work && wake_fd_ < 0) {
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0)
      return;  // without a way to wake it the worker keeps sleeping
  }
  idle_work_ = std::move(work);
}

pid_t WorkerThread::GetThreadId() {
  return thread_id_.load();
}

void WorkerThread::Run() {
  current_worker = this;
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
      while (queue_.empty()) {
        std::shared_ptr<IdleWork> idle = idle_work_;
        if (idle) {
          in_idle_work_ = true;
          const int wake_fd = wake_fd_;
          lock.unlock();
          const bool worked = idle->RunWhileIdle(wake_fd);
          lock.lock();
          in_idle_work_ = false;
          if (wake_written_) {
            uint64_t count;
            ssize_t ignored = read(wake_fd_, &count, sizeof(count));
            (void)ignored;
            wake_written_ = false;
          }
          if (worked || !queue_.empty())
            continue;
        }
        queue_changed_.wait(lock);
      }
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    if (task)
      task();
  }
  thread_id_.store(0);
  current_worker = nullptr;
}

}  // namespace thread
}  // namespace vorla_extension
