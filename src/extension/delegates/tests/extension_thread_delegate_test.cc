#include "src/extension/delegates/extension_thread_delegate_impl.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/cef/task_runner.h"
#include "platform/cef/task_thread.h"

namespace Corvane {
namespace {

using namespace std::chrono_literals;
using platform::cef::RefPtr;

class FunctionTask : public zarn::extension::IExtensionTask {
 public:
  explicit FunctionTask(std::function<void(int)> body) : body_(std::move(body)) {}
  void Run(int thread_id) override { body_(thread_id); }

 private:
  std::function<void(int)> body_;
};

// A UI thread as the browser has one: a task thread installed as TID_UI.
class UiThread {
 public:
  UiThread() : thread_(platform::cef::TaskThread::Create("ui")) {
    platform::cef::SetThreadTaskRunner(platform::cef::TID_UI, thread_->GetTaskRunner());
  }
  ~UiThread() {
    platform::cef::SetThreadTaskRunner(platform::cef::TID_UI, nullptr);
    thread_->Stop();
  }
  void Post(std::function<void()> task) { thread_->GetTaskRunner()->PostTask(std::move(task)); }
  template <class T>
  T Run(std::function<T()> body) {
    std::promise<T> result;
    thread_->GetTaskRunner()->PostTask([&] { result.set_value(body()); });
    return result.get_future().get();
  }

 private:
  RefPtr<platform::cef::TaskThread> thread_;
};

TEST(ExtensionThreadDelegate, IdsAndThreadNames) {
  RefPtr<ExtensionThreadDelegateImpl> delegate(new ExtensionThreadDelegateImpl());
  int first = delegate->CreateThread();
  int second = delegate->CreateThread();
  EXPECT_EQ(first, 11);
  EXPECT_EQ(second, 12);
  for (int id : {first, second}) {
    std::promise<std::string> name;
    std::promise<int> ran_with;
    FunctionTask task([&](int thread_id) {
      char buffer[16] = {0};
      pthread_getname_np(pthread_self(), buffer, sizeof(buffer));
      name.set_value(buffer);
      ran_with.set_value(thread_id);
    });
    delegate->PostTask(id, &task);
    EXPECT_EQ(name.get_future().get(), "thread_id_" + std::to_string(id));
    EXPECT_EQ(ran_with.get_future().get(), id);
  }
}

TEST(ExtensionThreadDelegate, DestroyFromAThreadWithoutARunnerStopsAndRefusesLaterTasks) {
  RefPtr<ExtensionThreadDelegateImpl> delegate(new ExtensionThreadDelegateImpl());
  int id = delegate->CreateThread();
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::promise<void> started;
  std::atomic<int> late{0};
  FunctionTask blocker([&](int) {
    started.set_value();
    gate.wait();
  });
  FunctionTask later([&](int) { ++late; });
  delegate->PostTask(id, &blocker);
  started.get_future().wait();
  // The caller stops (joins) the thread, after the task it runs.
  std::thread destroyer([&] { delegate->DestroyThread(id); });
  release.set_value();
  destroyer.join();
  delegate->PostTask(id, &later);  // refused: the id is gone
  delegate->WaitForIdle(id);
  EXPECT_EQ(late.load(), 0);
}

// Where the thread goes on running after DestroyThread (it destroyed itself,
// or its creator thread has not yet stopped it), a task queued before the
// call is skipped when its turn comes.
TEST(ExtensionThreadDelegate, ATaskQueuedBeforeDestroyThreadNeverRuns) {
  for (bool by_itself : {true, false}) {
    SCOPED_TRACE(by_itself ? "destroyed by itself" : "destroyed while its creator is busy");
    UiThread ui;
    RefPtr<ExtensionThreadDelegateImpl> delegate(new ExtensionThreadDelegateImpl());
    // Made on a thread without a task runner, a thread has no creator to
    // stop it and stops only with the delegate.
    int id = by_itself ? delegate->CreateThread()
                       : ui.Run<int>([&] { return delegate->CreateThread(); });
    std::promise<void> release_ui;
    std::shared_future<void> ui_gate = release_ui.get_future().share();
    if (!by_itself)
      ui.Post([ui_gate] { ui_gate.wait(); });  // the stop task waits behind this

    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    std::atomic<int> late{0};
    FunctionTask blocker([&](int) { gate.wait(); });
    FunctionTask destroy([&](int thread_id) { delegate->DestroyThread(thread_id); });
    FunctionTask queued([&](int) { ++late; });
    delegate->PostTask(id, &blocker);
    if (by_itself)
      delegate->PostTask(id, &destroy);
    delegate->PostTask(id, &queued);
    if (!by_itself)
      delegate->DestroyThread(id);
    release.set_value();
    delegate->WaitForIdle(id);  // returns once the queued task has had its turn
    EXPECT_EQ(late.load(), 0);
    release_ui.set_value();
  }
}

TEST(ExtensionThreadDelegate, WaitForIdleFromAPluginThreadWaitsForAThreadMadeOnTheUiThread) {
  UiThread ui;
  RefPtr<ExtensionThreadDelegateImpl> delegate(new ExtensionThreadDelegateImpl());
  int id = ui.Run<int>([&] { return delegate->CreateThread(); });
  std::atomic<bool> done{false};
  FunctionTask slow([&](int) {
    std::this_thread::sleep_for(100ms);
    done = true;
  });
  delegate->PostTask(id, &slow);
  delegate->WaitForIdle(id);  // this thread plays a plug-in worker
  EXPECT_TRUE(done.load());

  // On the UI thread it returns at once, while the task still waits.
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  FunctionTask blocker([&](int) { gate.wait(); });
  delegate->PostTask(id, &blocker);
  bool returned = ui.Run<bool>([&] {
    delegate->WaitForIdle(id);
    return true;
  });
  EXPECT_TRUE(returned);
  release.set_value();
  delegate->WaitForIdle(id);
}

TEST(ExtensionThreadDelegate, WaitForIdleOnTheWaitedThreadReturnsAtOnce) {
  RefPtr<ExtensionThreadDelegateImpl> delegate(new ExtensionThreadDelegateImpl());
  int id = delegate->CreateThread();
  std::promise<void> done;
  FunctionTask self_wait([&](int thread_id) {
    delegate->WaitForIdle(thread_id);
    done.set_value();
  });
  delegate->PostTask(id, &self_wait);
  EXPECT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
  delegate->WaitForIdle(99);  // unknown id
}

TEST(ExtensionThreadDelegate, DestroyFromAnotherThreadStopsOnTheCreatorThread) {
  UiThread ui;
  RefPtr<ExtensionThreadDelegateImpl> delegate(new ExtensionThreadDelegateImpl());
  int id = ui.Run<int>([&] { return delegate->CreateThread(); });
  std::atomic<int> ran{0};
  FunctionTask task([&](int) { ++ran; });
  delegate->DestroyThread(id);
  delegate->PostTask(id, &task);
  // The stop runs as a task on the UI thread; once it has, the id is gone.
  ui.Run<bool>([] { return true; });
  delegate->WaitForIdle(id);
  EXPECT_EQ(ran.load(), 0);
}

TEST(ExtensionThreadDelegate, ThreadThatDestroysItselfDoesNotCrash) {
  std::atomic<int> ran{0};
  {
    // The tasks outlive the delegate, whose end joins the thread.
    std::promise<void> done;
    ExtensionThreadDelegateImpl* raw = nullptr;
    FunctionTask self_destroy([&](int thread_id) {
      raw->DestroyThread(thread_id);
      done.set_value();
    });
    FunctionTask after([&](int) { ++ran; });
    RefPtr<ExtensionThreadDelegateImpl> delegate(new ExtensionThreadDelegateImpl());
    raw = delegate.get();
    int id = delegate->CreateThread();
    delegate->PostTask(id, &self_destroy);
    done.get_future().wait();
    delegate->PostTask(id, &after);
  }
  EXPECT_EQ(ran.load(), 0);
}

}  // namespace
}  // namespace Corvane
