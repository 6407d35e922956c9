#ifndef PLATFORM_CEF_TASK_THREAD_H_
#define PLATFORM_CEF_TASK_THREAD_H_

#include <sys/types.h>

#include <string>

#include "platform/cef/ref_counted.h"
#include "platform/cef/task_runner.h"

namespace platform {
namespace cef {

// A named thread with a task runner: tasks run one at a time in posting order
// (delayed ones when due).
class TaskThread : public RefCounted {
 public:
  // Starts the thread. The system thread name is the first 15 bytes of name.
  static RefPtr<TaskThread> Create(const std::string& name);

  RefPtr<TaskRunner> GetTaskRunner();
  const std::string& name() const { return name_; }
  // System id (gettid) of the thread; 0 once it has ended.
  pid_t thread_id() const;
  bool IsRunning() const;

  // Drops the tasks not yet run, lets the running one finish and joins the
  // thread. A thread cannot join itself: on the thread itself Stop does
  // nothing and answers false.
  bool Stop();

 private:
  class Runner;
  explicit TaskThread(const std::string& name);
  ~TaskThread() override;

  std::string name_;
  RefPtr<Runner> runner_;
};

}  // namespace cef
}  // namespace platform

#endif  // PLATFORM_CEF_TASK_THREAD_H_
