#ifndef SRC_BROWSER_EVENT_LOOP_H_
#define SRC_BROWSER_EVENT_LOOP_H_

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace Corvane {

// One worker thread with a first-in, first-out queue: work that must stay off
// the browser's threads and needs no answer (report records). Tasks run one at
// a time, in posting order.
class EventLoop {
 public:
  using Task = std::function<void()>;

  // The process's instance; the first call starts its worker.
  static EventLoop* GetInstance();

  EventLoop();
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Any thread; never blocks beyond the queue lock. Tasks posted after Stop
  // never run.
  void PostTask(Task task);
  // Runs every task queued before it, then ends the worker and waits for it.
  // A second call returns at once. Called from a task it does not wait (the
  // worker cannot join itself); the worker still ends after that task.
  void Stop();

 private:
  void Loop();

  std::mutex queue_lock_;
  std::mutex state_lock_;
  bool stop_flag_ = false;        // guarded by state_lock_; seen by the worker
  bool stop_requested_ = false;   // guarded by state_lock_; makes Stop idempotent
  std::deque<Task> task_queue_;
  std::condition_variable wake_up_;
  std::thread worker_;
};

}  // namespace Corvane

#endif  // SRC_BROWSER_EVENT_LOOP_H_
