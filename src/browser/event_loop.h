#ifndef SRC_BROWSER_EVENT_LOOP_H_
#define SRC_BROWSER_EVENT_LOOP_H_

#include <functional>

#include "src/util/ordered_worker.h"

namespace Corvane {

// The process's one worker for work that must stay off the browser's threads
// and needs no answer (report records): tasks run one at a time, in posting
// order. It is the report manager's task runner.
class EventLoop : public util::TaskRunner {
 public:
  using Task = std::function<void()>;

  // The process's instance; its worker starts with the first task.
  static EventLoop* GetInstance();

  EventLoop() = default;
  ~EventLoop() override = default;  // the worker stops and joins
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Any thread; never blocks on a running task. False once stopped: tasks
  // posted after Stop never run.
  bool PostTask(Task task) override;
  // Runs every task queued before it, then ends the worker and waits for it.
  // A second call returns at once.
  void Stop();

 private:
  util::OrderedWorker worker_{"event_loop"};
};

}  // namespace Corvane

#endif  // SRC_BROWSER_EVENT_LOOP_H_
