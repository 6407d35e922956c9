#ifndef SRC_VORLA_EXTENSION_SYSTEM_THREAD_THREAD_MANAGER_H_
#define SRC_VORLA_EXTENSION_SYSTEM_THREAD_THREAD_MANAGER_H_

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "src/vorla_extension_system/thread/worker_thread.h"

namespace vorla_extension {
namespace thread {

// The numbered worker threads of a process. An extension child starts two;
// the browser process never starts any, so every post there is dropped.
class ThreadManager {
 public:
  static ThreadManager* GetInstance();
  // Posts to the process's manager.
  static void PostTask(Task task, int index);

  ThreadManager();
  // Stops and joins every worker that still runs (also after Quit alone) and
  // joins the stopper thread.
  virtual ~ThreadManager();
  ThreadManager(const ThreadManager&) = delete;
  ThreadManager& operator=(const ThreadManager&) = delete;

  // Adds count workers and starts every worker. Always true.
  virtual bool Start(int count);
  // Stops every worker in index order (each finishes what was posted before)
  // and then quits. Acts once; later calls return at once.
  virtual void Stop();
  // Blocks until the manager is stopped or quit.
  virtual void Wait();
  // Marks the manager stopped and wakes a waiter; the workers keep running.
  virtual void Quit();
  // Stop from a new thread; the way for a worker to stop the manager.
  virtual void StopAsync();
  // Drops the task when index names no worker.
  virtual void PostTask(int index, Task task);
  // What worker |index| does while its queue is empty (WorkerThread::SetIdleWork).
  void SetIdleWork(int index, std::shared_ptr<IdleWork> work);
  virtual bool IsCurrentThread(int index);
  // The lowest index whose worker is the calling thread; false (index left
  // alone) when the caller is no worker.
  virtual bool GetCurrentThreadIndex(int* index);

 protected:
  virtual void StopperThreadMain();

 private:
  WorkerThread* Worker(int index);
  std::vector<WorkerThread*> Workers();

  // Stop acts once from the moment it begins, but a waiter is woken only when
  // it has ended (stopped_): a task posted after Wait returns must find the
  // workers' stop tasks already queued before it.
  std::atomic<bool> stop_begun_{false};
  std::atomic<bool> stopped_{false};

  std::mutex workers_lock_;
  std::vector<std::unique_ptr<WorkerThread>> workers_;

  std::mutex wait_lock_;
  std::condition_variable wait_changed_;

  std::mutex stop_lock_;

  // One stopper at most: Stop acts once, so a second stopper would have
  // nothing to do, and joining a running stopper from a worker it is joining
  // would dead-lock.
  std::mutex stopper_lock_;
  std::thread stopper_;
};

}  // namespace thread
}  // namespace vorla_extension

#endif  // SRC_VORLA_EXTENSION_SYSTEM_THREAD_THREAD_MANAGER_H_
