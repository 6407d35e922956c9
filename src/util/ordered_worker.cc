#include "src/util/ordered_worker.h"

#include <pthread.h>

namespace util {

OrderedWorker::OrderedWorker(std::string thread_name)
    : thread_name_(std::move(thread_name)), state_(std::make_shared<State>()) {}

OrderedWorker::~OrderedWorker() {
  StopAndRelease(/*destroying=*/true);
}

bool OrderedWorker::PostTask(std::function<void()> task) {
  if (!task)
    return false;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->stopped)
      return false;
    state_->tasks.push_back(std::move(task));
    if (!thread_.joinable()) {
      thread_ = std::thread(&OrderedWorker::Run, state_, thread_name_);
      state_->thread_id = thread_.get_id();
    }
  }
  state_->wake.notify_one();
  return true;
}

void OrderedWorker::Stop() {
  StopAndRelease(/*destroying=*/false);
}

void OrderedWorker::StopAndRelease(bool destroying) {
  std::thread thread;
  bool on_worker = false;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->stopped = true;
    on_worker = thread_.joinable() && thread_.get_id() == std::this_thread::get_id();
    // A thread cannot join itself. Unless the worker is going away, keep the
    // thread so that the owner can still join it later.
    if (!on_worker || destroying)
      thread = std::move(thread_);
  }
  state_->wake.notify_all();
  if (!thread.joinable())
    return;
  if (on_worker) {
    thread.detach();  // Run holds the state and ends after the queued tasks
    return;
  }
  thread.join();
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->thread_id = std::thread::id();
}

void OrderedWorker::WaitUntilIdle() {
  std::unique_lock<std::mutex> lock(state_->mutex);
  state_->idle.wait(lock, [this] { return state_->tasks.empty() && !state_->busy; });
}

bool OrderedWorker::IsOnWorkerThread() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->thread_id == std::this_thread::get_id();
}

// Static, and touches only `state`: once a task has destroyed the worker,
// nothing else of it exists.
void OrderedWorker::Run(std::shared_ptr<State> state, std::string thread_name) {
  pthread_setname_np(pthread_self(), thread_name.substr(0, 15).c_str());
  std::unique_lock<std::mutex> lock(state->mutex);
  for (;;) {
    state->wake.wait(lock, [&] { return state->stopped || !state->tasks.empty(); });
    if (state->tasks.empty()) {
      state->idle.notify_all();
      return;
    }
    std::function<void()> task = std::move(state->tasks.front());
    state->tasks.pop_front();
    state->busy = true;
    lock.unlock();
    task();
    task = nullptr;
    lock.lock();
    state->busy = false;
    if (state->tasks.empty())
      state->idle.notify_all();
  }
}

}  // namespace util
