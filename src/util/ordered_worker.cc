#include "src/util/ordered_worker.h"

#include <pthread.h>

namespace util {

OrderedWorker::OrderedWorker(std::string thread_name) : thread_name_(std::move(thread_name)) {}

OrderedWorker::~OrderedWorker() {
  Stop();
}

bool OrderedWorker::PostTask(std::function<void()> task) {
  if (!task)
    return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_)
      return false;
    tasks_.push_back(std::move(task));
    if (!thread_.joinable())
      thread_ = std::thread(&OrderedWorker::Run, this);
  }
  wake_.notify_one();
  return true;
}

void OrderedWorker::Stop() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_)
      return;
    stopped_ = true;
    thread = std::move(thread_);
  }
  wake_.notify_all();
  if (thread.joinable()) {
    if (thread.get_id() == std::this_thread::get_id())
      thread.detach();  // stopped by one of its own tasks; Run ends by itself
    else
      thread.join();
  }
}

void OrderedWorker::WaitUntilIdle() {
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [this] { return tasks_.empty() && !busy_; });
}

bool OrderedWorker::IsOnWorkerThread() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return thread_.get_id() == std::this_thread::get_id();
}

void OrderedWorker::Run() {
  pthread_setname_np(pthread_self(), thread_name_.substr(0, 15).c_str());
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopped_ || !tasks_.empty(); });
    if (tasks_.empty()) {
      idle_.notify_all();
      return;
    }
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    busy_ = true;
    lock.unlock();
    task();
    task = nullptr;
    lock.lock();
    busy_ = false;
    if (tasks_.empty())
      idle_.notify_all();
  }
}

}  // namespace util
