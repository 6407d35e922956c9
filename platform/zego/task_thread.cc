/*
 * Runs posted tasks one at a time on a worker thread, taking them from a map sorted by due time.
 * Start must come before Post, which otherwise returns false. One condition variable wakes both
 * the worker and WaitIdle, so each rechecks its own condition.
 */
#include "platform/zego/task_thread.h"

#include <pthread.h>

namespace platform {
namespace zego {

TaskThread::TaskThread(std::string name) : name_(std::move(name)) {}

TaskThread::~TaskThread() {
  Stop();
}

void TaskThread::Start() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (thread_.joinable())
    return;
  stopping_ = false;
  thread_ = std::thread([this] { Run(); });
  id_ = thread_.get_id();
}

void TaskThread::Stop() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    tasks_.clear();
    // Moved out so that the join happens without the mutex, which Run needs to leave its loop.
    thread = std::move(thread_);
  }
  changed_.notify_all();
  if (thread.joinable() && thread.get_id() != std::this_thread::get_id())
    thread.join();
  else if (thread.joinable())
    thread.detach();  // Stop from a task of this thread: it ends on return.
  std::lock_guard<std::mutex> lock(mutex_);
  id_ = std::thread::id();
}

bool TaskThread::Post(std::function<void()> task, std::chrono::milliseconds delay) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_ || !thread_.joinable())
      return false;
    // The sequence number keeps tasks with equal due times apart and in posting order.
    tasks_.emplace(std::make_pair(std::chrono::steady_clock::now() + delay, next_sequence_++),
                   std::move(task));
  }
  changed_.notify_all();
  return true;
}

bool TaskThread::WaitIdle(std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Fixed at entry: a task due later does not prolong the wait. False means the bound passed
  // first.
  const auto now = std::chrono::steady_clock::now();
  return changed_.wait_for(lock, bound, [&] {
    if (stopping_)
      return true;
    bool due_left = !tasks_.empty() && tasks_.begin()->first.first <= now;
    return !due_left && !running_task_;
  });
}

void TaskThread::Run() {
  pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    if (tasks_.empty()) {
      changed_.wait(lock);
      continue;
    }
    auto due = tasks_.begin()->first.first;
    if (due > std::chrono::steady_clock::now()) {
      changed_.wait_until(lock, due);
      continue;
    }
    // Taken out of the map before the unlock, because the task itself may call Post or Stop.
    std::function<void()> task = std::move(tasks_.begin()->second);
    tasks_.erase(tasks_.begin());
    running_task_ = true;
    lock.unlock();
    task();
    lock.lock();
    running_task_ = false;
    changed_.notify_all();
  }
}

}  // namespace zego
}  // namespace platform
