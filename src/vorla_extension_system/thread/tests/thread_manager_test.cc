#include "src/vorla_extension_system/thread/thread_manager.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace vorla_extension {
namespace thread {
namespace {

using namespace std::chrono_literals;

// Runs on worker index and waits for it.
bool RunOn(ThreadManager& manager, int index, std::function<void()> body) {
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  manager.PostTask(index, [body, done] {
    body();
    done->set_value();
  });
  return future.wait_for(5s) == std::future_status::ready;
}

TEST(ThreadManager, TasksOfOneWorkerRunInPostingOrder) {
  ThreadManager manager;
  manager.Start(2);
  std::mutex mutex;
  std::vector<int> order;
  for (int i = 0; i < 200; ++i) {
    manager.PostTask(0, [&, i] {
      std::lock_guard<std::mutex> lock(mutex);
      order.push_back(i);
    });
  }
  manager.Stop();
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i)
    EXPECT_EQ(order[i], i);
}

TEST(ThreadManager, PostToAnIndexThatNamesNoWorkerIsDropped) {
  ThreadManager manager;
  manager.Start(2);
  std::atomic<int> ran{0};
  for (int index : {-1, 2, 7})
    manager.PostTask(index, [&] { ++ran; });
  manager.Stop();
  EXPECT_EQ(ran.load(), 0);
}

TEST(ThreadManager, PostBeforeStartIsDroppedAndNoThreadIsCurrent) {
  ThreadManager manager;
  std::atomic<int> ran{0};
  manager.PostTask(0, [&] { ++ran; });
  EXPECT_FALSE(manager.IsCurrentThread(0));
  int index = 42;
  EXPECT_FALSE(manager.GetCurrentThreadIndex(&index));
  EXPECT_EQ(index, 42);
  EXPECT_EQ(ran.load(), 0);
}

TEST(ThreadManager, TaskWithoutCallableIsSkipped) {
  ThreadManager manager;
  manager.Start(1);
  manager.PostTask(0, Task());
  std::atomic<bool> after{false};
  EXPECT_TRUE(RunOn(manager, 0, [&] { after = true; }));
  EXPECT_TRUE(after.load());
}

TEST(ThreadManager, KnowsWhichWorkerIsCurrent) {
  ThreadManager manager;
  manager.Start(2);
  bool on_zero = false, on_one = false;
  int index = -1;
  ASSERT_TRUE(RunOn(manager, 1, [&] {
    on_zero = manager.IsCurrentThread(0);
    on_one = manager.IsCurrentThread(1);
    manager.GetCurrentThreadIndex(&index);
  }));
  EXPECT_FALSE(on_zero);
  EXPECT_TRUE(on_one);
  EXPECT_EQ(index, 1);
  EXPECT_FALSE(manager.IsCurrentThread(0));
  EXPECT_FALSE(manager.IsCurrentThread(5));
  int untouched = 9;
  EXPECT_FALSE(manager.GetCurrentThreadIndex(&untouched));
  EXPECT_EQ(untouched, 9);
}

TEST(ThreadManager, StopRunsWhatWasPostedAndDropsLaterPosts) {
  ThreadManager manager;
  manager.Start(1);
  std::atomic<int> ran{0};
  manager.PostTask(0, [&] {
    std::this_thread::sleep_for(20ms);
    ++ran;
  });
  manager.Stop();
  EXPECT_EQ(ran.load(), 1);
  manager.PostTask(0, [&] { ++ran; });
  manager.Stop();  // the second call returns at once
  EXPECT_EQ(ran.load(), 1);
}

// Lets a test wait until Stop() has queued its stop task.
class CountingWorkerThread : public WorkerThread {
 public:
  void PostTask(Task task) override {
    WorkerThread::PostTask(std::move(task));
    std::lock_guard<std::mutex> lock(mutex_);
    ++posts_;
    posted_.notify_all();
  }
  bool WaitForPosts(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return posted_.wait_for(lock, 10s, [&] { return posts_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable posted_;
  int posts_ = 0;
};

TEST(WorkerThread, TaskPostedAfterTheStopTaskNeverRuns) {
  CountingWorkerThread worker;
  worker.Start();
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<int> ran{0};
  worker.PostTask([gate] { gate.wait(); });
  std::thread stopper([&] { worker.Stop(); });
  // Post once the stop task is queued behind the blocked task.
  EXPECT_TRUE(worker.WaitForPosts(2));
  worker.PostTask([&] { ++ran; });
  release.set_value();
  stopper.join();
  EXPECT_EQ(ran.load(), 0);
  EXPECT_EQ(worker.GetThreadId(), 0);
}

TEST(ThreadManager, WaitReturnsAfterQuitWhileWorkersStillRun) {
  ThreadManager manager;
  manager.Start(1);
  std::thread quitter([&] {
    std::this_thread::sleep_for(20ms);
    manager.Quit();
  });
  manager.Wait();
  quitter.join();
  std::atomic<bool> ran{false};
  EXPECT_TRUE(RunOn(manager, 0, [&] { ran = true; }));
  EXPECT_TRUE(ran.load());
  // The destructor stops and joins the worker that Quit left running.
}

TEST(ThreadManager, WorkerStopsTheManagerThroughStopAsync) {
  ThreadManager manager;
  manager.Start(2);
  std::atomic<int> after_stop{0};
  manager.PostTask(0, [&] {
    manager.StopAsync();
    manager.StopAsync();  // a second request does nothing more
  });
  manager.Wait();
  manager.PostTask(1, [&] { ++after_stop; });
  EXPECT_EQ(after_stop.load(), 0);
}

TEST(ThreadManager, WorkerStopsItselfWithoutJoiningItself) {
  std::atomic<int> ran{0};
  {
    ThreadManager manager;
    manager.Start(1);
    manager.PostTask(0, [&] { manager.Stop(); });
    manager.Wait();
    manager.PostTask(0, [&] { ++ran; });
  }
  EXPECT_EQ(ran.load(), 0);
}

TEST(ThreadManager, StartStopLoops) {
  for (int round = 0; round < 50; ++round) {
    ThreadManager manager;
    manager.Start(2);
    std::atomic<int> ran{0};
    for (int i = 0; i < 10; ++i)
      manager.PostTask(i % 2, [&] { ++ran; });
    if (round % 2)
      manager.PostTask(1, [&] { manager.StopAsync(); });
    else
      manager.Stop();
    manager.Wait();
  }
}

TEST(ThreadManager, GetInstanceIsOneManager) {
  EXPECT_EQ(ThreadManager::GetInstance(), ThreadManager::GetInstance());
}

}  // namespace
}  // namespace thread
}  // namespace vorla_extension
