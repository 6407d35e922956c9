#ifndef ZARN_EXTENSION_EXTENSION_THREAD_DELEGATE_H_
#define ZARN_EXTENSION_EXTENSION_THREAD_DELEGATE_H_

namespace zarn {
namespace extension {

// A task a plug-in posts to a host thread; it stays owned by the plug-in.
class IExtensionTask {
 public:
  virtual ~IExtensionTask() {}
  virtual void Run(int thread_id) = 0;
};

// Named host threads for plug-ins.
class IExtensionThreadDelegate {
 public:
  virtual ~IExtensionThreadDelegate() {}
  // Starts a thread and answers its id.
  virtual int CreateThread() = 0;
  // Runs task->Run(id) on that thread.
  virtual void PostTask(int id, IExtensionTask* task) = 0;
  // Blocks until the tasks posted to that thread before the call have run.
  virtual void WaitForIdle(int id) = 0;
  // Stops the thread; tasks that have not run yet are dropped.
  virtual void DestroyThread(int id) = 0;
};

}  // namespace extension
}  // namespace zarn

#endif  // ZARN_EXTENSION_EXTENSION_THREAD_DELEGATE_H_
