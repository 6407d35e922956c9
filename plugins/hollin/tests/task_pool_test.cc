// The pool the preload tasks and removals run on: order, the thread limit, the
// bounded queue, a stop, and the pool's end inside one of its own jobs.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "plugins/hollin/preload_task_pool.h"

namespace hollin_test {
namespace {

using qeb::preload::PoolJob;
using qeb::preload::PreloadTaskPool;

constexpr auto kBound = std::chrono::seconds(20);

// A gate the test opens; jobs that pass it wait until it is open.
class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  bool Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kBound, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// What the jobs of one test saw: the order they ran in, how many ran at once,
// and how many were deleted.
struct Record {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int> order;
  int running = 0;
  int most_at_once = 0;
  int deleted = 0;

  bool WaitForDeleted(int count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, kBound, [&] { return deleted >= count; });
  }
  bool WaitForStarted(size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, kBound, [&] { return order.size() >= count; });
  }
};

class RecordingJob : public PoolJob {
 public:
  RecordingJob(Record* record, int number, Gate* gate = nullptr)
      : record_(record), number_(number), gate_(gate) {}
  ~RecordingJob() override {
    std::lock_guard<std::mutex> lock(record_->mutex);
    ++record_->deleted;
    record_->changed.notify_all();
  }
  void run() override {
    {
      std::lock_guard<std::mutex> lock(record_->mutex);
      record_->order.push_back(number_);
      record_->most_at_once = std::max(record_->most_at_once, ++record_->running);
      record_->changed.notify_all();
    }
    if (gate_)
      gate_->Wait();
    std::lock_guard<std::mutex> lock(record_->mutex);
    --record_->running;
  }

 private:
  Record* record_;
  int number_;
  Gate* gate_;
};

bool Start(PreloadTaskPool& pool, Record* record, int number, Gate* gate = nullptr) {
  std::unique_ptr<PoolJob> job = std::make_unique<RecordingJob>(record, number, gate);
  return pool.start(job);
}

TEST(PreloadTaskPool, JobsRunInStartOrderWithinTheThreadLimit) {
  struct Case {
    int threads;
    int expected_limit;
  } const kCases[] = {{1, 1}, {3, 3}, {0, 1}, {1000, PreloadTaskPool::kMaxThreads}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.threads);
    Record record;
    Gate gate;
    PreloadTaskPool pool(c.threads);
    EXPECT_EQ(pool.maxThreadCount(), c.expected_limit);
    const int jobs = c.expected_limit + 5;
    for (int i = 0; i < jobs; ++i)
      ASSERT_TRUE(Start(pool, &record, i, &gate));
    // Every thread the limit allows takes a job; the rest wait their turn.
    ASSERT_TRUE(record.WaitForStarted(c.expected_limit));
    gate.Open();
    pool.waitForDone();
    std::lock_guard<std::mutex> lock(record.mutex);
    EXPECT_EQ(record.most_at_once, c.expected_limit);
    EXPECT_EQ(record.deleted, jobs);
    ASSERT_EQ(record.order.size(), static_cast<size_t>(jobs));
    // The jobs are taken from the queue in start order.
    if (c.expected_limit == 1) {
      for (int i = 0; i < jobs; ++i)
        EXPECT_EQ(record.order[i], i);
    }
  }
}

TEST(PreloadTaskPool, AFullQueueHandsTheJobBack) {
  Record record;
  Gate gate;
  PreloadTaskPool pool(1);
  ASSERT_TRUE(Start(pool, &record, -1, &gate));
  ASSERT_TRUE(record.WaitForStarted(1));
  for (size_t i = 0; i < PreloadTaskPool::kMaxQueued; ++i)
    ASSERT_TRUE(Start(pool, &record, static_cast<int>(i), nullptr));
  std::unique_ptr<PoolJob> refused = std::make_unique<RecordingJob>(&record, -2);
  EXPECT_FALSE(pool.start(refused));
  EXPECT_NE(refused, nullptr);
  refused.reset();
  gate.Open();
  pool.waitForDone();
  std::lock_guard<std::mutex> lock(record.mutex);
  EXPECT_EQ(record.order.size(), PreloadTaskPool::kMaxQueued + 1);
  EXPECT_EQ(record.deleted, static_cast<int>(PreloadTaskPool::kMaxQueued) + 2);
}

TEST(PreloadTaskPool, StopDropsWhatWaitsAndAStartRunsAgain) {
  Record record;
  Gate gate;
  PreloadTaskPool pool(1);
  ASSERT_TRUE(Start(pool, &record, 0, &gate));
  ASSERT_TRUE(record.WaitForStarted(1));
  ASSERT_TRUE(Start(pool, &record, 1));
  ASSERT_TRUE(Start(pool, &record, 2));
  pool.stop();
  EXPECT_TRUE(pool.stopped());
  // Both waiting jobs are deleted by the stop itself, without running.
  EXPECT_TRUE(record.WaitForDeleted(2));
  gate.Open();
  pool.waitForDone();
  ASSERT_TRUE(Start(pool, &record, 3));
  EXPECT_FALSE(pool.stopped());
  pool.waitForDone();
  std::lock_guard<std::mutex> lock(record.mutex);
  EXPECT_EQ(record.order, (std::vector<int>{0, 3}));
  EXPECT_EQ(record.deleted, 4);
}

// Holds the last owner of its pool: deleting it on the pool's thread ends
// the pool there.
class OwningJob : public PoolJob {
 public:
  OwningJob(std::shared_ptr<PreloadTaskPool> pool, Gate* before, Gate* after)
      : pool_(std::move(pool)), before_(before), after_(after) {}
  ~OwningJob() override {
    before_->Open();
    pool_.reset();
    after_->Open();
  }
  void run() override {}

 private:
  std::shared_ptr<PreloadTaskPool> pool_;
  Gate* before_;
  Gate* after_;
};

TEST(PreloadTaskPool, ThePoolCanEndInsideItsOwnJob) {
  Record record;
  Gate other_job;
  Gate ended;
  auto pool = std::make_shared<PreloadTaskPool>(2);
  // A job on the other thread that ends only when the pool starts ending: the
  // end joins that thread and does not wait for its own.
  ASSERT_TRUE(Start(*pool, &record, 0, &other_job));
  ASSERT_TRUE(record.WaitForStarted(1));
  PreloadTaskPool* raw = pool.get();
  std::unique_ptr<PoolJob> job = std::make_unique<OwningJob>(std::move(pool), &other_job, &ended);
  ASSERT_TRUE(raw->start(job));
  EXPECT_TRUE(ended.Wait());
  // The other job had ended before the pool's end returned.
  std::lock_guard<std::mutex> lock(record.mutex);
  EXPECT_EQ(record.deleted, 1);
}

}  // namespace
}  // namespace hollin_test
