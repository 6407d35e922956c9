#include "src/vorla_extension_system/thread/thread_manager.h"

#include <poll.h>
#include <sys/eventfd.h>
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

// Idle work that waits for input on an eventfd (as a worker waits on a
// socket) and turns it into a task of its own worker.
class InputOnIdle : public IdleWork {
 public:
  explicit InputOnIdle(ThreadManager* manager)
      : manager_(manager), input_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~InputOnIdle() override { close(input_); }

  bool RunWhileIdle(int wake_fd) override {
    ++passes;
    if (!manager_->IsCurrentThread(0))
      off_worker = true;
    if (give_up)
      return false;
    // Longer than any wait of the test: only a post or input ends it early.
    pollfd fds[2] = {{input_, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    poll(fds, 2, 20000);
    uint64_t count = 0;
    if (read(input_, &count, sizeof(count)) == sizeof(count))
      manager_->PostTask(0, [this] { ++input_tasks; });
    return true;
  }
  void Input() {
    uint64_t one = 1;
    ASSERT_EQ(static_cast<ssize_t>(sizeof(one)), write(input_, &one, sizeof(one)));
  }

  std::atomic<int> passes{0};
  std::atomic<int> input_tasks{0};
  std::atomic<bool> off_worker{false};
  std::atomic<bool> give_up{false};

 private:
  ThreadManager* manager_;
  const int input_;
};

// A worker with idle work runs it while its queue is empty, on its own
// thread; a post from another thread ends it at once, its own posts run when
// it returns, and an idle work with nothing to do leaves the worker asleep
// until the next post. Stop joins the worker as ever.
TEST(WorkerThread, IdleWorkRunsOnTheWorkerAndPostsEndIt) {
  ThreadManager manager;
  manager.Start(1);
  auto idle = std::make_shared<InputOnIdle>(&manager);
  manager.SetIdleWork(0, idle);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    // The bound is shorter than the idle work's own wait.
    ASSERT_TRUE(RunOn(manager, 0, [] {}));
    idle->Input();
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (idle->input_tasks.load() <= round && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(1ms);
    ASSERT_EQ(round + 1, idle->input_tasks.load());
  }
  // Its own post left no wake-up behind: the idle work is not run in a loop.
  ASSERT_TRUE(RunOn(manager, 0, [] {}));
  EXPECT_LT(idle->passes.load(), 100);
  EXPECT_FALSE(idle->off_worker.load());

  idle->give_up = true;
  ASSERT_TRUE(RunOn(manager, 0, [] {}));
  const int passes = idle->passes.load();
  ASSERT_TRUE(RunOn(manager, 0, [] {}));
  EXPECT_LE(idle->passes.load(), passes + 2);
  manager.Stop();
}

// Idle work that returns at once, so that the worker goes in and out of it
// all the time, and that looks, when asked, whether its wake descriptor is
// readable.
class RestlessIdle : public IdleWork {
 public:
  bool RunWhileIdle(int wake_fd) override {
    if (check.load()) {
      pollfd fd = {wake_fd, POLLIN, 0};
      readable = poll(&fd, 1, 0) > 0;
      check = false;
      checked = true;
    }
    return true;
  }
  std::atomic<bool> check{false};
  std::atomic<bool> checked{false};
  std::atomic<bool> readable{false};
};

// A post from another thread that lands just as the idle work returns leaves
// no wake-up behind: once its task has run the wake descriptor is clear, or
// the next idle work would return at once, again and again, until some later
// post cleared it.
TEST(WorkerThread, APostAsTheIdleWorkReturnsLeavesNoWakeUpBehind) {
  ThreadManager manager;
  manager.Start(1);
  auto idle = std::make_shared<RestlessIdle>();
  manager.SetIdleWork(0, idle);
  int stale = 0;
  for (int round = 0; round < 3000 && stale == 0; ++round) {
    std::atomic<bool> ran{false};
    manager.PostTask(0, [&ran] { ran = true; });
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (!ran.load() && std::chrono::steady_clock::now() < until)
      std::this_thread::yield();
    ASSERT_TRUE(ran.load());
    // The post has returned and its task has run: nothing is in flight.
    idle->checked = false;
    idle->check = true;
    while (!idle->checked.load() && std::chrono::steady_clock::now() < until)
      std::this_thread::yield();
    ASSERT_TRUE(idle->checked.load());
    if (idle->readable.load())
      ++stale;
  }
  EXPECT_EQ(0, stale);
  manager.SetIdleWork(0, nullptr);
  manager.Stop();
}

TEST(ThreadManager, GetInstanceIsOneManager) {
  EXPECT_EQ(ThreadManager::GetInstance(), ThreadManager::GetInstance());
}

}  // namespace
}  // namespace thread
}  // namespace vorla_extension
