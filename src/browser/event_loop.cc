/*
 * Forwards tasks and the stop request of one process-wide instance to its ordered worker.
 */
#include "src/browser/event_loop.h"

namespace Corvane {

EventLoop* EventLoop::GetInstance() {
  static EventLoop instance;
  return &instance;
}

bool EventLoop::PostTask(Task task) {
  return worker_.PostTask(std::move(task));
}

void EventLoop::Stop() {
  worker_.Stop();
}

}  // namespace Corvane
