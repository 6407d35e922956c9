/*
 * Checks the order and shutdown rules of EventLoop: tasks from several threads run one at a time,
 * posting does not wait for a running task, and Stop returns once the queue is drained. Where a
 * test needs the worker held still, its first task waits on a promise that the test sets later.
 */
#include "src/browser/event_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <vector>

namespace Corvane {
namespace {

TEST(EventLoop, TasksFromThreeThreadsRunOneAtATimeInPostingOrder) {
  std::vector<std::pair<int, int>> ran;  // touched only by the worker
  std::atomic<int> running{0};
  bool overlapped = false;
  {
    EventLoop loop;
    std::vector<std::thread> posters;
    for (int poster = 0; poster < 3; ++poster) {
      posters.emplace_back([&, poster] {
        for (int i = 0; i < 200; ++i) {
          loop.PostTask([&, poster, i] {
            if (running.fetch_add(1) != 0)
              overlapped = true;
            ran.emplace_back(poster, i);
            running.fetch_sub(1);
          });
        }
      });
    }
    // All 600 posts must be made before Stop, since a later PostTask is refused.
    for (auto& poster : posters)
      poster.join();
    loop.Stop();
  }
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(600u, ran.size());
  int next[3] = {0, 0, 0};
  // The posters may interleave, so order is checked per poster: next[p] is the number poster p
  // must show next.
  for (const auto& entry : ran)
    EXPECT_EQ(next[entry.first]++, entry.second);
}

TEST(EventLoop, PosterIsNotBlockedByALongTask) {
  EventLoop loop;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> second_ran{false};
  loop.PostTask([released] { released.wait(); });
  loop.PostTask([&] { second_ran = true; });  // returns although the first still runs
  // No race here: the worker is held in the first task until release is set.
  EXPECT_FALSE(second_ran);
  release.set_value();
  loop.Stop();
  EXPECT_TRUE(second_ran);
}

TEST(EventLoop, StopDrainsQueuedTasksAndASecondStopReturnsAtOnce) {
  EventLoop loop;
  std::atomic<int> count{0};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  loop.PostTask([released] { released.wait(); });
  for (int i = 0; i < 50; ++i)
    loop.PostTask([&] { ++count; });
  std::thread stopper([&] { loop.Stop(); });
  release.set_value();
  stopper.join();
  EXPECT_EQ(50, count);
  loop.Stop();
  EXPECT_FALSE(loop.PostTask([&] { ++count; }));  // after the stop: never runs
  EXPECT_EQ(50, count);
}

}  // namespace
}  // namespace Corvane
