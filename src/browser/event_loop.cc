#include "src/browser/event_loop.h"

namespace Corvane {

EventLoop* EventLoop::GetInstance() {
  static EventLoop instance;
  return &instance;
}

EventLoop::EventLoop() {
  worker_ = std::thread(&EventLoop::Loop, this);
}

EventLoop::~EventLoop() {
  Stop();
  // A Stop called from a task could not join; the worker ends right after it.
  if (worker_.joinable()) {
    if (worker_.get_id() != std::this_thread::get_id())
      worker_.join();
    else
      worker_.detach();
  }
}

void EventLoop::PostTask(Task task) {
  {
    std::lock_guard<std::mutex> hold(queue_lock_);
    task_queue_.push_back(std::move(task));
  }
  wake_up_.notify_one();
}

void EventLoop::Stop() {
  {
    std::lock_guard<std::mutex> hold(state_lock_);
    if (stop_requested_)
      return;
    stop_requested_ = true;
  }
  // The stop is itself a task, so everything queued before it runs first.
  PostTask([this] {
    std::lock_guard<std::mutex> hold(state_lock_);
    stop_flag_ = true;
  });
  if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id())
    worker_.join();
}

void EventLoop::Loop() {
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(state_lock_);
      if (stop_flag_)
        return;
    }
    Task task;
    {
      std::unique_lock<std::mutex> hold(queue_lock_);
      wake_up_.wait(hold, [this] { return !task_queue_.empty(); });
      task = std::move(task_queue_.front());
      task_queue_.pop_front();
    }
    task();
  }
}

}  // namespace Corvane
