#include "src/util/ordered_worker.h"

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

}  // namespace
}  // namespace util
