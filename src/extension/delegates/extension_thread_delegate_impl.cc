/*
 * Runs plug-in tasks on host threads that callers know by integer id. One lock guards two maps:
 * the threads with their creators' task runners, and running flags that can be cleared while a
 * thread still exists. PostTask and WaitForIdle copy a runner out under the lock and use it after
 * unlocking. DestroyThread clears the flag first, then hands the join to the creating thread.
 * Threads are stopped without the lock, because a queued task takes it to check its flag.
 */
#include "src/extension/delegates/extension_thread_delegate_impl.h"

#include <condition_variable>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "src/extension/common/extension_log.h"

namespace Corvane {
namespace {

struct IdleEvent {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;

  void Wait() {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate covers a signal that came before the wait began, as well as spurious wake-ups.
    changed.wait(lock, [this] { return done; });
  }
};

// Signals its event when destroyed: after the signal task ran, or when a
// stopping thread dropped the task, so a waiter never waits for a task that
// will not run.
class IdleNotifier {
 public:
  explicit IdleNotifier(std::shared_ptr<IdleEvent> event) : event_(std::move(event)) {}
  ~IdleNotifier() {
    {
      std::lock_guard<std::mutex> lock(event_->mutex);
      event_->done = true;
    }
    event_->changed.notify_all();
  }

 private:
  std::shared_ptr<IdleEvent> event_;
};

}  // namespace

ExtensionThreadDelegateImpl::ExtensionThreadDelegateImpl() = default;

ExtensionThreadDelegateImpl::~ExtensionThreadDelegateImpl() {
  std::map<int, Entry> threads;
  {
    std::lock_guard<std::mutex> lock(lock_);
    threads.swap(threads_);
    running_.clear();
  }
  for (auto& entry : threads)
    entry.second.thread->Stop();
}

int ExtensionThreadDelegateImpl::CreateThread() {
  // The counter starts at 10 and is raised before use, so the first id is 11. Being atomic, it
  // gives concurrent callers different ids without the lock.
  int id = ++last_thread_id_;
  Entry entry;
  try {
    entry.thread = platform::cef::TaskThread::Create("thread_id_" + std::to_string(id));
  } catch (const std::system_error& error) {
    // The id is used up but never recorded, so nothing could ever run on it.
    EXTENSION_LOG(kError) << "[ExtensionThreadDelegateImpl::CreateThread] thread_id_" << id
                          << " not started, error_code = " << error.code().value()
                          << ", msg = " << error.what();
    return kNoThread;
  }
  // DestroyThread sends the join back to this runner; when it is empty, the destroying caller
  // joins instead.
  entry.creator = platform::cef::TaskRunner::GetForCurrentThread();
  std::lock_guard<std::mutex> lock(lock_);
  threads_[id] = std::move(entry);
  running_[id] = true;
  return id;
}

bool ExtensionThreadDelegateImpl::IsRunning(int id) {
  std::lock_guard<std::mutex> lock(lock_);
  auto found = running_.find(id);
  return found != running_.end() && found->second;
}

void ExtensionThreadDelegateImpl::PostTask(int id, zarn::extension::IExtensionTask* task) {
  if (!task)
    return;
  platform::cef::RefPtr<platform::cef::TaskRunner> runner;
  {
    std::lock_guard<std::mutex> lock(lock_);
    auto running = running_.find(id);
    auto thread = threads_.find(id);
    if (running == running_.end() || !running->second || thread == threads_.end())
      return;
    runner = thread->second.thread->GetTaskRunner();
  }
  // The reference keeps the delegate alive until the queued task has had its turn. The task itself
  // is a plain pointer, so the caller must keep it alive that long.
  platform::cef::RefPtr<ExtensionThreadDelegateImpl> self(this);
  runner->PostTask([self, id, task] {
    // Checked again on the thread, since DestroyThread may have cleared the flag while the task
    // was queued.
    if (self->IsRunning(id))
      task->Run(id);
  });
}

void ExtensionThreadDelegateImpl::WaitForIdle(int id) {
  platform::cef::RefPtr<platform::cef::TaskRunner> runner;
  {
    std::lock_guard<std::mutex> lock(lock_);
    auto thread = threads_.find(id);
    if (thread == threads_.end())
      return;
    runner = thread->second.thread->GetTaskRunner();
  }
  if (platform::cef::CurrentlyOn(platform::cef::TID_UI) ||
      platform::cef::CurrentlyOn(platform::cef::TID_IO) || runner->BelongsToCurrentThread()) {
    return;
  }
  auto event = std::make_shared<IdleEvent>();
  auto notifier = std::make_shared<IdleNotifier>(event);
  if (!runner->PostTask([notifier]() {}))
    return;
  // Without this reset the local reference would keep the notifier alive through Wait, and the
  // signal would never come.
  notifier.reset();
  event->Wait();
}

void ExtensionThreadDelegateImpl::DestroyThread(int id) {
  platform::cef::RefPtr<platform::cef::TaskRunner> creator;
  platform::cef::RefPtr<platform::cef::TaskRunner> own;
  {
    std::lock_guard<std::mutex> lock(lock_);
    auto running = running_.find(id);
    if (running != running_.end())
      running->second = false;
    auto thread = threads_.find(id);
    if (thread == threads_.end())
      return;
    creator = thread->second.creator;
    own = thread->second.thread->GetTaskRunner();
  }
  if (creator && !creator->BelongsToCurrentThread()) {
    platform::cef::RefPtr<ExtensionThreadDelegateImpl> self(this);
    // On the creator the call runs again and falls through to the join. If the post is refused,
    // the current caller joins.
    if (creator->PostTask([self, id] { self->DestroyThread(id); }))
      return;
  }
  // The thread itself cannot stop (join) itself; it stays marked stopped and
  // is stopped when the delegate goes.
  if (own->BelongsToCurrentThread())
    return;
  StopAndForget(id);
}

void ExtensionThreadDelegateImpl::StopAndForget(int id) {
  platform::cef::RefPtr<platform::cef::TaskThread> thread;
  {
    std::lock_guard<std::mutex> lock(lock_);
    auto found = threads_.find(id);
    if (found == threads_.end())
      return;
    // This reference keeps the thread object alive after its entry is erased, so Stop can run
    // unlocked. A second caller finds no entry and returns.
    thread = found->second.thread;
    threads_.erase(found);
    running_.erase(id);
  }
  thread->Stop();
}

}  // namespace Corvane
