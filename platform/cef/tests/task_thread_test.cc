/*
 * Checks that a task thread runs posted tasks in order, recognises its own runner, and can be
 * stopped from outside but not from one of its own tasks. Tasks pass results back through
 * promises, and the test thread blocks on the matching futures instead of sleeping.
 */
#include "platform/cef/task_thread.h"

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace platform {
namespace cef {
namespace {

using namespace std::chrono_literals;

TEST(TaskThread, RunsTasksInOrderAndDelayedOnesWhenDue) {
  RefPtr<TaskThread> thread = TaskThread::Create("ordered");
  std::mutex mutex;
  std::vector<int> order;
  std::promise<void> done;
  auto runner = thread->GetTaskRunner();
  // Posted first but due only after 30 ms, so it must end up behind the 20 plain tasks posted
  // below.
  runner->PostDelayedTask(
      [&] {
        std::lock_guard<std::mutex> lock(mutex);
        order.push_back(99);
        done.set_value();
      },
      30);
  for (int i = 0; i < 20; ++i) {
    // The index is captured by value, since the loop may have moved on before the task runs.
    runner->PostTask([&, i] {
      std::lock_guard<std::mutex> lock(mutex);
      order.push_back(i);
    });
  }
  ASSERT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
  thread->Stop();
  ASSERT_EQ(order.size(), 21u);
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(order[i], i);
  EXPECT_EQ(order[20], 99);
}

TEST(TaskThread, KnowsItsRunnerOnItsOwnThread) {
  RefPtr<TaskThread> thread = TaskThread::Create("current");
  EXPECT_FALSE(TaskRunner::GetForCurrentThread());
  std::promise<bool> same;
  auto runner = thread->GetTaskRunner();
  runner->PostTask([&] {
    auto current = TaskRunner::GetForCurrentThread();
    same.set_value(current && current->IsSame(runner.get()) && runner->BelongsToCurrentThread());
  });
  EXPECT_TRUE(same.get_future().get());
  EXPECT_FALSE(runner->BelongsToCurrentThread());
}

TEST(TaskThread, StopDropsPendingTasksAndRefusesLaterOnes) {
  RefPtr<TaskThread> thread = TaskThread::Create("stopping");
  std::atomic<int> ran{0};
  std::promise<void> started;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto runner = thread->GetTaskRunner();
  runner->PostTask([&started, released] {
    started.set_value();
    released.wait();
  });
  runner->PostTask([&] { ++ran; });
  // Waiting here makes sure the first task already occupies the thread, so the counting task is
  // still queued behind it when the stop begins.
  started.get_future().wait();
  // The first task runs until the stop has begun, whatever the machine's load.
  bool stopped = false;
  // Stop() needs a thread of its own: the first task stays blocked until this thread releases it.
  // The plain bool is read only after join().
  std::thread stopper([&] { stopped = thread->Stop(); });
  while (thread->IsRunning())
    std::this_thread::yield();
  release.set_value();
  stopper.join();
  EXPECT_TRUE(stopped);
  EXPECT_FALSE(runner->PostTask([&] { ++ran; }));
  EXPECT_EQ(ran.load(), 0);
  EXPECT_FALSE(thread->IsRunning());
}

TEST(TaskThread, CannotStopItself) {
  RefPtr<TaskThread> thread = TaskThread::Create("self");
  std::promise<bool> result;
  // Stop() called from the thread's own task must return false and leave the thread stoppable from
  // outside.
  thread->GetTaskRunner()->PostTask([&] { result.set_value(thread->Stop()); });
  EXPECT_FALSE(result.get_future().get());
  EXPECT_TRUE(thread->Stop());
}

TEST(NamedThreads, PostAndCurrentlyOnFollowTheInstalledRunner) {
  EXPECT_FALSE(PostTask(TID_IO, [] {}));
  RefPtr<TaskThread> io = TaskThread::Create("io");
  SetThreadTaskRunner(TID_IO, io->GetTaskRunner());
  std::promise<bool> on_io;
  EXPECT_TRUE(
      PostTask(TID_IO, [&] { on_io.set_value(CurrentlyOn(TID_IO) && !CurrentlyOn(TID_UI)); }));
  EXPECT_TRUE(on_io.get_future().get());
  EXPECT_FALSE(CurrentlyOn(TID_IO));
  // Empties the slot again, so that no runner of a stopped thread stays installed under TID_IO.
  SetThreadTaskRunner(TID_IO, nullptr);
  io->Stop();
}

}  // namespace
}  // namespace cef
}  // namespace platform
