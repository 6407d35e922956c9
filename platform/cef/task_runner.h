// Task posting between named threads, without a browser: the identities of the
// UI, file and IO threads, "currently on" and post / post-delayed. The browser
// host installs the UI thread's runner on its event loop; tests install
// TaskThreads in their place.
#ifndef PLATFORM_CEF_TASK_RUNNER_H_
#define PLATFORM_CEF_TASK_RUNNER_H_

#include <cstdint>
#include <functional>

#include "platform/cef/ref_counted.h"

namespace platform {
namespace cef {

using Task = std::function<void()>;

enum ThreadId {
  TID_UI = 0,
  TID_FILE = 1,
  TID_IO = 2,
  kThreadIdCount,
};

class TaskRunner : public RefCounted {
 public:
  // false when the task was not queued (the thread has stopped).
  virtual bool PostTask(Task task) = 0;
  virtual bool PostDelayedTask(Task task, int64_t delay_ms) = 0;
  virtual bool BelongsToCurrentThread() const = 0;
  virtual bool IsSame(const TaskRunner* other) const { return other == this; }

  // The runner of the calling thread; null on a thread without one.
  static RefPtr<TaskRunner> GetForCurrentThread();
  // The runner installed for a named thread; null when none is.
  static RefPtr<TaskRunner> GetForThread(ThreadId id);

 protected:
  ~TaskRunner() override = default;
};

// Installs (or with null removes) the runner of a named thread.
void SetThreadTaskRunner(ThreadId id, RefPtr<TaskRunner> runner);
// Marks the calling thread as the one a runner belongs to, for
// GetForCurrentThread. Called by TaskThread on its own thread, and by an event
// loop that serves a runner.
void SetCurrentThreadTaskRunner(TaskRunner* runner);

bool CurrentlyOn(ThreadId id);
bool PostTask(ThreadId id, Task task);
bool PostDelayedTask(ThreadId id, Task task, int64_t delay_ms);

}  // namespace cef
}  // namespace platform

#endif  // PLATFORM_CEF_TASK_RUNNER_H_
