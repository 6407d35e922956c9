// One named thread that runs posted tasks in order, each at or after its due
// time. Stop drops what is still queued and joins.
#ifndef PLATFORM_ZEGO_TASK_THREAD_H_
#define PLATFORM_ZEGO_TASK_THREAD_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace platform {
namespace zego {

class TaskThread {
 public:
  explicit TaskThread(std::string name);
  ~TaskThread();
  TaskThread(const TaskThread&) = delete;
  TaskThread& operator=(const TaskThread&) = delete;

  void Start();
  void Stop();
  bool Post(std::function<void()> task,
            std::chrono::milliseconds delay = std::chrono::milliseconds(0));
  // Until every task due by now has run.
  bool WaitIdle(std::chrono::milliseconds bound);
  bool IsCurrent() const { return std::this_thread::get_id() == id_; }

 private:
  void Run();

  const std::string name_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Keyed by due time, then by posting order.
  std::map<std::pair<std::chrono::steady_clock::time_point, uint64_t>, std::function<void()>> tasks_;
  uint64_t next_sequence_ = 0;
  bool running_task_ = false;
  bool stopping_ = false;
  std::thread thread_;
  std::thread::id id_;
};

}  // namespace zego
}  // namespace platform

#endif  // PLATFORM_ZEGO_TASK_THREAD_H_
