#ifndef SRC_EXTENSION_DELEGATES_EXTENSION_THREAD_DELEGATE_IMPL_H_
#define SRC_EXTENSION_DELEGATES_EXTENSION_THREAD_DELEGATE_IMPL_H_

#include <atomic>
#include <map>
#include <mutex>

#include "platform/cef/ref_counted.h"
#include "platform/cef/task_runner.h"
#include "platform/cef/task_thread.h"
#include "zarn/extension/extension_thread_delegate.h"

namespace Corvane {

// Named host threads for plug-ins: "thread_id_11", "thread_id_12", ...
class ExtensionThreadDelegateImpl : public platform::cef::RefCounted,
                                    public zarn::extension::IExtensionThreadDelegate {
 public:
  // What CreateThread answers when the system refuses a thread; no thread
  // ever has this id, so every operation on it does nothing.
  static constexpr int kNoThread = 0;

  ExtensionThreadDelegateImpl();

  int CreateThread() override;
  void PostTask(int id, zarn::extension::IExtensionTask* task) override;
  // Waits for the tasks queued before the call, except when the caller is the
  // UI or IO thread (which must never block) or the waited thread itself.
  void WaitForIdle(int id) override;
  // Marks the thread stopped at once; the thread is stopped and joined by the
  // thread that created it when that thread has a task runner, otherwise by the
  // caller (never by the thread itself, which is then stopped when the
  // delegate goes).
  void DestroyThread(int id) override;

 private:
  struct Entry {
    platform::cef::RefPtr<platform::cef::TaskRunner> creator;
    platform::cef::RefPtr<platform::cef::TaskThread> thread;
  };

  ~ExtensionThreadDelegateImpl() override;

  bool IsRunning(int id);
  void StopAndForget(int id);

  std::atomic<int> last_thread_id_{10};
  std::mutex lock_;
  std::map<int, Entry> threads_;
  std::map<int, bool> running_;
};

}  // namespace Corvane

#endif  // SRC_EXTENSION_DELEGATES_EXTENSION_THREAD_DELEGATE_IMPL_H_
