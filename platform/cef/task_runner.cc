/*
 * Keeps one process-wide table of runners indexed by thread id, and a thread-local pointer to the
 * runner serving the calling thread. Posting and the "currently on" check take a counted reference
 * from the table under its lock, then call the runner with that lock released. An id out of range
 * or without a runner makes them answer false.
 */
#include "platform/cef/task_runner.h"

#include <mutex>
#include <utility>

namespace platform {
namespace cef {
namespace {

std::mutex& RegistryLock() {
  static std::mutex lock;
  return lock;
}

RefPtr<TaskRunner>* Registry() {
  static RefPtr<TaskRunner> runners[kThreadIdCount];
  return runners;
}

thread_local TaskRunner* current_runner = nullptr;

}  // namespace

RefPtr<TaskRunner> TaskRunner::GetForCurrentThread() {
  return RefPtr<TaskRunner>(current_runner);
}

RefPtr<TaskRunner> TaskRunner::GetForThread(ThreadId id) {
  if (id < 0 || id >= kThreadIdCount)
    return nullptr;
  std::lock_guard<std::mutex> lock(RegistryLock());
  return Registry()[id];
}

void SetThreadTaskRunner(ThreadId id, RefPtr<TaskRunner> runner) {
  if (id < 0 || id >= kThreadIdCount)
    return;
  // Declared outside the locked block, so that if this was the last reference, the old runner's
  // destructor runs after the registry lock is released.
  RefPtr<TaskRunner> old;
  {
    std::lock_guard<std::mutex> lock(RegistryLock());
    old = std::exchange(Registry()[id], std::move(runner));
  }
}

void SetCurrentThreadTaskRunner(TaskRunner* runner) {
  current_runner = runner;
}

bool CurrentlyOn(ThreadId id) {
  RefPtr<TaskRunner> runner = TaskRunner::GetForThread(id);
  return runner && runner->BelongsToCurrentThread();
}

bool PostTask(ThreadId id, Task task) {
  RefPtr<TaskRunner> runner = TaskRunner::GetForThread(id);
  return runner && runner->PostTask(std::move(task));
}

bool PostDelayedTask(ThreadId id, Task task, int64_t delay_ms) {
  RefPtr<TaskRunner> runner = TaskRunner::GetForThread(id);
  return runner && runner->PostDelayedTask(std::move(task), delay_ms);
}

}  // namespace cef
}  // namespace platform
