// The timer thread and the send queue, with the fake chat clock.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../api/quillet_seams.h"
#include "JWTimer.h"
#include "MsgSender.h"
#include "ZedaZUVConfig.h"
#include "task/MsgItemBase.h"
#include "testing/support/fresh_process.h"

namespace jw_chat {
namespace {

using testing_support::ScopedChatClock;

// Records the firing order of timer items.
class FiredLog {
 public:
  // The inner scope releases the lock before the notification, so a woken waiter does not at once
  // block on it.
  void Fire(const std::string& name) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      fired_.push_back(name);
    }
    changed_.notify_all();
  }
  // True once at least this many items have fired, false after ten seconds. More may have fired by
  // then, so tests compare the full list from Fired to rule out extras.
  bool WaitFor(size_t count) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, std::chrono::seconds(10),
                             [&] { return fired_.size() >= count; });
  }
  std::vector<std::string> Fired() {
    std::lock_guard<std::mutex> guard(lock_);
    return fired_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> fired_;
};

// In a fresh process of its own, this sees the process's first id.
TEST(JWTimer, TheFirstIdOfAProcessIsZeroAndIdsKeepGrowing) {
  // Neither Stop nor a second Start resets the numbering: the two items added before the first
  // Start take 0 and 1, and the one after the restart takes 2.
  ZARN_EXPECT_IN_A_FRESH_PROCESS({
    JWTimer timer;
    EXPECT_EQ(timer.Add(1000, [](const int64_t&) {}), 0);
    EXPECT_EQ(timer.Add(1000, [](const int64_t&) {}), 1);
    timer.Start();
    timer.Stop();
    timer.Start();
    EXPECT_EQ(timer.Add(1000, [](const int64_t&) {}), 2);
    timer.Stop();
  });
}

TEST(JWTimer, DueItemsFireInTimeOrderAndEqualTimesInInsertionOrder) {
  ScopedChatClock clock;
  FiredLog log;
  JWTimer timer;
  timer.Start();
  timer.Add(200, [&](const int64_t&) { log.Fire("late"); });
  timer.Add(100, [&](const int64_t&) { log.Fire("first"); });
  timer.Add(100, [&](const int64_t&) { log.Fire("second"); });
  timer.Add(0, [&](const int64_t&) { log.Fire("zero"); });
  // A negative delay is due at once, just like 0, and fires after "zero" because it was added
  // later.
  timer.Add(-5, [&](const int64_t&) { log.Fire("negative"); });
  // Each wait finishes one batch before the clock moves: two items are due at 0 ms, four by 100 ms
  // and all five by 200 ms.
  ASSERT_TRUE(log.WaitFor(2));
  clock.Advance(100);
  ASSERT_TRUE(log.WaitFor(4));
  clock.Advance(100);
  ASSERT_TRUE(log.WaitFor(5));
  EXPECT_EQ(log.Fired(),
            (std::vector<std::string>{"zero", "negative", "first", "second", "late"}));
  timer.Stop();
}

TEST(JWTimer, AnItemAddedFromACallbackFiresBeforeTheNextWait) {
  ScopedChatClock clock;
  FiredLog log;
  JWTimer timer;
  timer.Start();
  timer.Add(0, [&](const int64_t&) {
    log.Fire("outer");
    // Add is called here on the timer's own thread, so the timer must not hold a lock that Add
    // needs while it runs a callback.
    timer.Add(0, [&](const int64_t&) { log.Fire("inner"); });
  });
  timer.Add(1, [&](const int64_t&) { log.Fire("later"); });
  ASSERT_TRUE(log.WaitFor(2));
  // The exact list is certain here because the fake clock has not moved, so the item due at 1 ms
  // cannot have fired yet.
  EXPECT_EQ(log.Fired(), (std::vector<std::string>{"outer", "inner"}));
  clock.Advance(1);
  ASSERT_TRUE(log.WaitFor(3));
  timer.Stop();
}

TEST(JWTimer, StopDropsPendingItemsAndALaterStartBeginsEmpty) {
  ScopedChatClock clock;
  FiredLog log;
  JWTimer timer;
  timer.Start();
  timer.Add(50, [&](const int64_t&) { log.Fire("dropped"); });
  // The clock stands still between the Add and this Stop, so the 50 ms item is certainly still
  // pending when it is dropped.
  timer.Stop();
  EXPECT_EQ(timer.PendingCount(), 0u);
  timer.Start();
  clock.Advance(100);
  // A later item proves the dropped one did not fire.
  timer.Add(0, [&](const int64_t&) { log.Fire("after"); });
  ASSERT_TRUE(log.WaitFor(1));
  EXPECT_EQ(log.Fired(), (std::vector<std::string>{"after"}));
  // A Stop from a callback clears and flags without joining itself.
  timer.Add(0, [&](const int64_t&) {
    timer.Stop();
    // Logged after the Stop, which shows that the callback runs on to its end although it has
    // stopped its own timer.
    log.Fire("stopped itself");
  });
  ASSERT_TRUE(log.WaitFor(2));
  // A timer stopped from its own callback must be able to start again from another thread and fire
  // new items.
  timer.Start();
  timer.Add(0, [&](const int64_t&) { log.Fire("restarted"); });
  ASSERT_TRUE(log.WaitFor(3));
  timer.Stop();
}

// Three threads add items while the timer starts and stops: every item fires
// at most once and only under an id that Add returned, nothing runs between a
// Stop's return and the next Start (Stop joins the thread), and the timer still
// works afterwards.
TEST(JWTimer, AddRacesStartAndStop) {
  JWTimer timer;
  std::atomic<bool> done{false};
  // Cleared before each Start and set only once Stop has returned, so a callback that reads true
  // has run outside the permitted window.
  std::atomic<bool> stopped{true};
  std::atomic<int> ran_while_stopped{0};
  std::mutex lock;
  std::vector<int64_t> added;
  std::multiset<int64_t> fired;
  std::vector<std::thread> adders;
  for (int t = 0; t < 3; ++t) {
    adders.emplace_back([&] {
      while (!done) {
        const int64_t id = timer.Add(0, [&](const int64_t& fired_id) {
          if (stopped)
            ++ran_while_stopped;
          std::lock_guard<std::mutex> guard(lock);
          fired.insert(fired_id);
        });
        std::lock_guard<std::mutex> guard(lock);
        // The callback may run before its id is stored here, so the two collections are compared
        // only after all the threads have ended.
        added.push_back(id);
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    stopped = false;
    timer.Start();
    timer.Stop();
    stopped = true;
    EXPECT_FALSE(timer.HasThread());
  }
  done = true;
  for (auto& adder : adders)
    adder.join();
  // Adders may have queued items after the loop's last Stop. With the adders joined, this Stop
  // drops those for good, which the pending count of 0 below relies on.
  timer.Stop();
  EXPECT_EQ(ran_while_stopped, 0);
  EXPECT_EQ(timer.PendingCount(), 0u);
  {
    std::lock_guard<std::mutex> guard(lock);
    const std::set<int64_t> unique(added.begin(), added.end());
    EXPECT_EQ(unique.size(), added.size());
    // The upper_bound step moves to the next distinct id: a set of 3, 3, 5 would visit 3 and then
    // 5, and fail on the count of 3. Added ids that never fired are fine, since a Stop drops
    // pending items.
    for (auto it = fired.begin(); it != fired.end(); it = fired.upper_bound(*it)) {
      EXPECT_EQ(fired.count(*it), 1u) << *it;
      EXPECT_EQ(unique.count(*it), 1u) << *it;
    }
  }
  stopped = false;
  FiredLog log;
  timer.Start();
  timer.Add(0, [&](const int64_t&) { log.Fire("after the race"); });
  ASSERT_TRUE(log.WaitFor(1));
  timer.Stop();
}

// A message item that records what the queue did to it.
class FakeItem : public MsgItemBase {
 public:
  explicit FakeItem(int64_t id) : id_(id) {}
  int64_t GetMsgId() override { return id_; }
  int32_t sendMsg() override {
    ++sends;
    return 0;
  }
  int32_t OnTimeout() override {
    ++timeouts;
    return 0;
  }
  std::atomic<int> sends{0};
  std::atomic<int> timeouts{0};

 private:
  int64_t id_;
};

class MsgSenderTest : public ::testing::Test {
 protected:
  // Puts the default settings back, so values stored by an earlier test cannot change the time
  // limits used here.
  void SetUp() override { g_zedaZUVConfig.Store(ZedaZUVConfigValues()); }
  void TearDown() override { timer_.Stop(); }

  std::shared_ptr<FakeItem> Add(int64_t id) {
    auto item = std::make_shared<FakeItem>(id);
    sender_->AddMsg(item);
    return item;
  }

  ScopedChatClock clock_;
  // Never started: its items are counted, and the tests run the queue's
  // time-out pass themselves.
  JWTimer timer_;
  // Declared after timer_, whose address it holds, so the fixture lets go of the sender before the
  // timer is destroyed.
  std::shared_ptr<MsgSender> sender_ = std::make_shared<MsgSender>(&timer_);
};

TEST_F(MsgSenderTest, OneTimerEntryPerEmptyToOneAndARearmForTheOldestLeft) {
  auto five = Add(5);
  EXPECT_EQ(five->sends, 1);
  EXPECT_EQ(timer_.PendingCount(), 1u);
  clock_.Advance(4000);
  auto six = Add(6);
  // The queue already held message 5, so adding 6 at 4000 ms arms no second timer entry.
  EXPECT_EQ(timer_.PendingCount(), 1u);
  // The clock now stands at 10001 ms: message 5 is 10001 ms old and times out, while 6 is only
  // 6001 ms old and stays.
  clock_.Advance(6001);
  sender_->OnTimer();
  EXPECT_EQ(five->timeouts, 1);
  EXPECT_EQ(six->timeouts, 0);
  // The first entry is still counted because the timer never runs; the second is the one the pass
  // armed for message 6.
  EXPECT_EQ(timer_.PendingCount(), 2u);
  EXPECT_EQ(sender_->PendingCount(), 1u);
}

TEST_F(MsgSenderTest, AnAnswerToSixLeavesFivePendingUntilItsOwnTimeOut) {
  auto five = Add(5);
  auto six = Add(6);
  // Despite the method's name, the answer to 6 settles 6 alone and the lower id 5 stays queued.
  sender_->AckUpTo(6);
  EXPECT_EQ(sender_->PendingCount(), 1u);
  clock_.Advance(10001);
  sender_->OnTimer();
  // A second pass at the same time must find nothing left, so message 5 is not timed out twice.
  sender_->OnTimer();
  EXPECT_EQ(five->timeouts, 1);
  EXPECT_EQ(six->timeouts, 0);
  EXPECT_EQ(sender_->PendingCount(), 0u);
}

TEST_F(MsgSenderTest, ResendSendsOnlyMessagesInsideTheirLifetime) {
  auto old = Add(1);
  clock_.Advance(8000);
  auto recent = Add(2);
  clock_.Advance(3000);
  // At 11000 ms the first message is 11000 ms old and is not sent again, while the second is 3000
  // ms old and goes out a second time. Resending does not end the old one; the time-out pass below
  // does.
  sender_->ResendPending();
  EXPECT_EQ(old->sends, 1);
  EXPECT_EQ(recent->sends, 2);
  sender_->OnTimer();
  EXPECT_EQ(old->timeouts, 1);
  EXPECT_EQ(recent->timeouts, 0);
}

TEST_F(MsgSenderTest, FailAllEndsEachPendingMessageOnce) {
  std::vector<std::shared_ptr<FakeItem>> items;
  for (int64_t id = 1; id <= 3; ++id)
    items.push_back(Add(id));
  sender_->FailAll();
  // The first call has emptied the queue, so the repeat must leave each item's time-out count at
  // 1.
  sender_->FailAll();
  for (const auto& item : items)
    EXPECT_EQ(item->timeouts, 1);
  EXPECT_EQ(sender_->PendingCount(), 0u);
}

}  // namespace
}  // namespace jw_chat
