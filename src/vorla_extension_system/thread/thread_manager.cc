/*
 * Keeps the numbered workers and routes tasks to them by index, while WorkerThread does the
 * queueing and running. Stop claims stop_begun_, ends the workers one after another and only then
 * calls Quit, which sets stopped_ and releases Wait. StopAsync runs the same Stop on a separate
 * thread. The worker list is locked just long enough to copy pointers or hand over a task, not
 * across a join, because a task still running may post here and would block.
 */
#include "src/vorla_extension_system/thread/thread_manager.h"

#include <unistd.h>

#include <utility>

namespace vorla_extension {
namespace thread {

ThreadManager* ThreadManager::GetInstance() {
  static ThreadManager instance;
  return &instance;
}

void ThreadManager::PostTask(Task task, int index) {
  GetInstance()->PostTask(index, std::move(task));
}

ThreadManager::ThreadManager() = default;

ThreadManager::~ThreadManager() {
  // Setting stopped_ first makes any later StopAsync return without starting a stopper.
  Quit();
  {
    std::lock_guard<std::mutex> lock(stopper_lock_);
    if (stopper_.joinable())
      stopper_.join();
  }
  {
    // Waits out a Stop in progress on another thread, then ends workers that Quit alone left
    // running.
    std::lock_guard<std::mutex> lock(stop_lock_);
    for (WorkerThread* worker : Workers())
      worker->Stop();
  }
  // Destroyed outside the lock: a worker that stopped itself may still run
  // tasks that post to the manager until its own stop task comes.
  std::vector<std::unique_ptr<WorkerThread>> workers;
  {
    std::lock_guard<std::mutex> lock(workers_lock_);
    workers.swap(workers_);
  }
  // Joins a worker that stopped itself; its late posts find an empty list and are dropped.
  workers.clear();
}

bool ThreadManager::Start(int count) {
  std::vector<WorkerThread*> all;
  {
    std::lock_guard<std::mutex> lock(workers_lock_);
    for (int i = 0; i < count; ++i)
      workers_.push_back(std::make_unique<WorkerThread>());
    for (auto& worker : workers_)
      all.push_back(worker.get());
  }
  // A worker already running ignores this, so Start(2) twice gives four workers, the new ones at 2
  // and 3.
  for (WorkerThread* worker : all)
    worker->Start();
  return true;
}

void ThreadManager::Stop() {
  // The exchange lets one caller through; a later one may return before the workers have ended.
  if (stop_begun_.exchange(true))
    return;
  {
    std::lock_guard<std::mutex> lock(stop_lock_);
    for (WorkerThread* worker : Workers())
      worker->Stop();
  }
  Quit();
}

void ThreadManager::Wait() {
  std::unique_lock<std::mutex> lock(wait_lock_);
  wait_changed_.wait(lock, [this] { return stopped_.load(); });
}

void ThreadManager::Quit() {
  {
    // Without the lock the store could fall between a waiter's check and its sleep, and the
    // wake-up would be lost.
    std::lock_guard<std::mutex> lock(wait_lock_);
    stopped_.store(true);
  }
  wait_changed_.notify_all();
}

void ThreadManager::StopAsync() {
  std::lock_guard<std::mutex> lock(stopper_lock_);
  // Assigning over a joinable std::thread would terminate the process.
  if (stopper_.joinable() || stop_begun_.load() || stopped_.load())
    return;
  stopper_ = std::thread(&ThreadManager::StopperThreadMain, this);
}

void ThreadManager::PostTask(int index, Task task) {
  std::lock_guard<std::mutex> lock(workers_lock_);
  if (index < 0 || static_cast<size_t>(index) >= workers_.size() || !workers_[index])
    return;
  workers_[index]->PostTask(std::move(task));
}

void ThreadManager::SetIdleWork(int index, std::shared_ptr<IdleWork> work) {
  std::lock_guard<std::mutex> lock(workers_lock_);
  if (index < 0 || static_cast<size_t>(index) >= workers_.size() || !workers_[index])
    return;
  workers_[index]->SetIdleWork(std::move(work));
}

bool ThreadManager::IsCurrentThread(int index) {
  WorkerThread* worker = Worker(index);
  return worker && worker->GetThreadId() == ::gettid();
}

bool ThreadManager::GetCurrentThreadIndex(int* index) {
  pid_t self = ::gettid();
  std::vector<WorkerThread*> all = Workers();
  for (size_t i = 0; i < all.size(); ++i) {
    // A worker that is not running reports id 0, which no calling thread has.
    if (all[i]->GetThreadId() == self) {
      if (index)
        *index = static_cast<int>(i);
      return true;
    }
  }
  return false;
}

void ThreadManager::StopperThreadMain() {
  Stop();
}

WorkerThread* ThreadManager::Worker(int index) {
  std::lock_guard<std::mutex> lock(workers_lock_);
  if (index < 0 || static_cast<size_t>(index) >= workers_.size())
    return nullptr;
  return workers_[index].get();
}

std::vector<WorkerThread*> ThreadManager::Workers() {
  std::lock_guard<std::mutex> lock(workers_lock_);
  std::vector<WorkerThread*> all;
  for (auto& worker : workers_)
    all.push_back(worker.get());
  return all;
}

}  // namespace thread
}  // namespace vorla_extension
