/*
 * Runs posted tasks on one thread from a map ordered by due time. Posting adds to the map under
 * the mutex and wakes the loop, which takes out the first due task and runs it unlocked, so a task
 * may itself post. The thread holds its own reference to the Runner, which therefore outlives a
 * TaskThread destroyed from one of its own tasks.
 */
#include "platform/cef/task_thread.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace platform {
namespace cef {

class TaskThread::Runner : public TaskRunner {
 public:
  explicit Runner(const std::string& name) : name_(name) {}

  bool PostTask(Task task) override { return PostDelayedTask(std::move(task), 0); }

  bool PostDelayedTask(Task task, int64_t delay_ms) override {
    auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(delay_ms);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_)
        return false;
      // The sequence number breaks ties: tasks due at the same instant get keys such as (t, 4) and
      // (t, 5), so they run in posting order and neither replaces the other.
      tasks_.emplace(std::make_pair(due, next_sequence_++), std::move(task));
    }
    changed_.notify_one();
    return true;
  }

  bool BelongsToCurrentThread() const override {
    return std::this_thread::get_id() == thread_id_.load();
  }

  void Start() { thread_ = std::thread(&Runner::Loop, RefPtr<Runner>(this)); }

  // On the thread itself only the owner's destructor may stop it: the loop
  // then ends after the running task and the thread detaches itself.
  bool Stop(bool from_destructor) {
    bool self = BelongsToCurrentThread();
    if (self && !from_destructor)
      return false;
    std::map<Key, Task> dropped;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      dropped.swap(tasks_);
    }
    changed_.notify_all();
    if (self)
      return true;
    // Several threads may stop the runner at once: one joins, and the others wait here and then
    // find the thread no longer joinable.
    std::lock_guard<std::mutex> join_lock(join_mutex_);
    if (thread_.joinable())
      thread_.join();
    // Dropped tasks are destroyed here, outside every lock, since they may
    // hold the last reference to their owner.
    return true;
  }

  bool IsRunning() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return !stopping_;
  }

  pid_t system_id() const { return system_id_.load(); }

 private:
  using Key = std::pair<std::chrono::steady_clock::time_point, uint64_t>;

  ~Runner() override {
    // Nobody has joined the thread when it was stopped from itself; destroying a std::thread that
    // is still joinable would terminate the process.
    if (thread_.joinable())
      thread_.detach();
  }

  static void Loop(RefPtr<Runner> self) { self->Run(); }

  void Run() {
    // Linux allows 16 bytes with the terminator and refuses a longer name outright, hence the cut.
    pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
    thread_id_.store(std::this_thread::get_id());
    system_id_.store(::gettid());
    SetCurrentThreadTaskRunner(this);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (stopping_)
        break;
      if (tasks_.empty()) {
        changed_.wait(lock);
        continue;
      }
      auto first = tasks_.begin();
      if (first->first.first > std::chrono::steady_clock::now()) {
        // A post also ends this wait, so a task due earlier than the current first one is looked
        // at in time.
        changed_.wait_until(lock, first->first.first);
        continue;
      }
      Task task = std::move(first->second);
      tasks_.erase(first);
      lock.unlock();
      if (task)
        task();
      // The task's captures are destroyed before the mutex is taken again, since their destructors
      // may post to or stop this runner, which locks the same mutex.
      task = nullptr;
      lock.lock();
    }
    lock.unlock();
    SetCurrentThreadTaskRunner(nullptr);
    system_id_.store(0);
  }

  std::string name_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<Key, Task> tasks_;
  uint64_t next_sequence_ = 0;
  bool stopping_ = false;
  std::atomic<std::thread::id> thread_id_{};
  std::atomic<pid_t> system_id_{0};
  std::mutex join_mutex_;
  std::thread thread_;
};

RefPtr<TaskThread> TaskThread::Create(const std::string& name) {
  RefPtr<TaskThread> thread(new TaskThread(name));
  thread->runner_->Start();
  return thread;
}

TaskThread::TaskThread(const std::string& name)
    : name_(name), runner_(MakeRefCounted<Runner>(name)) {}

TaskThread::~TaskThread() {
  runner_->Stop(true);
}

RefPtr<TaskRunner> TaskThread::GetTaskRunner() {
  return runner_;
}

pid_t TaskThread::thread_id() const {
  return runner_->system_id();
}

bool TaskThread::IsRunning() const {
  return runner_->IsRunning();
}

bool TaskThread::Stop() {
  return runner_->Stop(false);
}

}  // namespace cef
}  // namespace platform
