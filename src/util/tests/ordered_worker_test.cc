#include "src/util/ordered_worker.h"

#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace util {
namespace {

TEST(OrderedWorker, RunsTasksInPostingOrderAndDrainsOnStop) {
  std::vector<int> ran;
  OrderedWorker worker;
  bool on_worker = false;
  for (int i = 0; i < 500; ++i)
    ASSERT_TRUE(worker.PostTask([&ran, i] { ran.push_back(i); }));
  worker.PostTask([&] { on_worker = worker.IsOnWorkerThread(); });
  worker.WaitUntilIdle();
  EXPECT_EQ(500u, ran.size());
  EXPECT_TRUE(on_worker);
  worker.PostTask([&ran] { ran.push_back(-1); });
  worker.Stop();
  EXPECT_EQ(-1, ran.back());
  for (int i = 0; i < 500; ++i)
    EXPECT_EQ(i, ran[i]);
  EXPECT_FALSE(worker.PostTask([] {}));
  worker.Stop();
}

// A task stops its own worker and tells the owner, who destroys the worker at
// once: the destructor still waits for the thread, which runs what was queued.
TEST(OrderedWorker, DestroyedRightAfterOneOfItsTasksStopsIt) {
  for (int round = 0; round < 50; ++round) {
    std::vector<int> ran;
    std::promise<void> second_posted;
    std::promise<void> stopped;
    auto worker = std::make_unique<OrderedWorker>();
    ASSERT_TRUE(worker->PostTask([&] {
      second_posted.get_future().wait();
      worker->Stop();
      EXPECT_FALSE(worker->PostTask([] {}));
      EXPECT_TRUE(worker->IsOnWorkerThread());
      ran.push_back(1);
      stopped.set_value();
    }));
    ASSERT_TRUE(worker->PostTask([&ran] { ran.push_back(2); }));
    second_posted.set_value();
    stopped.get_future().wait();
    worker.reset();
    EXPECT_EQ((std::vector<int>{1, 2}), ran);
  }
}

// A task destroys the worker that runs it: the thread cannot be joined, so it
// finishes the queued tasks on its own without touching the freed worker.
TEST(OrderedWorker, DestroyedByOneOfItsOwnTasks) {
  for (int round = 0; round < 50; ++round) {
    std::promise<void> last_ran;
    auto worker = std::make_unique<OrderedWorker>();
    OrderedWorker* raw = worker.get();
    std::promise<void> second_posted;
    ASSERT_TRUE(raw->PostTask([&] {
      second_posted.get_future().wait();
      worker.reset();
    }));
    ASSERT_TRUE(raw->PostTask([&last_ran] { last_ran.set_value(); }));
    second_posted.set_value();
    last_ran.get_future().wait();
  }
}

}  // namespace
}  // namespace util
