/*
 * Drives JWTaskCallBack, which runs posted items on a delivery thread, and checks its order, its
 * full queue, its shutdown and its push logging. Items handed to PostTask record, count or block
 * inside OnCallback, so the test thread learns from the journal, counters and promises what the
 * delivery thread did. A GateItem parks that thread, which makes a filled queue repeatable, but
 * the test must see it entered before filling. The journal and counters are declared before the
 * delivery object so that they outlive it.
 */
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "IMCore/PMSDKCallBack.h"
#include "JWTaskCallBack.h"
#include "longlink/auto_buffer.h"
#include "quillet_test_support.h"
#include "testing/support/wait_until.h"

namespace jw_chat {
namespace {

using namespace std::chrono_literals;
using testing_support::CountItem;

// An item that records who posted it and fails on overlapping deliveries.
struct Journal {
  // Guards only the vector; the two atomics stay outside it so they can notice callbacks running
  // at the same time.
  std::mutex lock;
  std::vector<std::pair<int, int>> delivered;
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
};

class JournalItem : public JWTaskRespBase {
 public:
  JournalItem(Journal& journal, int producer, int seq)
      : journal_(journal), producer_(producer), seq_(seq) {}
  void OnCallback(JWCallBack&) override {
    // fetch_add returns the earlier value, so 0 means nobody else is inside, while a second
    // concurrent callback would read 1 and count an overlap. This comes before the lock, which
    // would otherwise make the callbacks take turns and hide the overlap.
    if (journal_.inside.fetch_add(1) != 0)
      ++journal_.overlaps;
    {
      std::lock_guard<std::mutex> guard(journal_.lock);
      journal_.delivered.emplace_back(producer_, seq_);
    }
    journal_.inside.fetch_sub(1);
  }

 private:
  Journal& journal_;
  int producer_;
  int seq_;
};

// Blocks the delivery thread until released.
class GateItem : public JWTaskRespBase {
 public:
  explicit GateItem(std::shared_future<void> gate, std::atomic<int>* runs = nullptr)
      : gate_(std::move(gate)), runs_(runs) {}
  void OnCallback(JWCallBack&) override {
    // The run is counted before the signal, so a test that saw the item enter also sees the count.
    // One item can be delivered only once, since a second set_value would throw.
    if (runs_)
      ++*runs_;
    entered.set_value();
    gate_.wait();
  }
  std::promise<void> entered;

 private:
  std::shared_future<void> gate_;
  std::atomic<int>* runs_;
};

TEST(JWTaskCallBack, TwoProducersKeepTheirOrderWithoutOverlap) {
  PMSDKCallBack sdk;
  Journal journal;
  constexpr int kPerProducer = 2000;
  {
    // The inner scope ends delivery before the journal is read without its lock. Destruction drops
    // queued items, so the loop below first waits for all 4000.
    JWTaskCallBack delivery(&sdk);
    auto produce = [&](int producer) {
      for (int i = 0; i < kPerProducer; ++i)
        delivery.PostTask(std::make_shared<JournalItem>(journal, producer, i));
    };
    std::thread a(produce, 0);
    std::thread b(produce, 1);
    a.join();
    b.join();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      {
        std::lock_guard<std::mutex> guard(journal.lock);
        if (journal.delivered.size() == 2 * kPerProducer)
          break;
      }
      ASSERT_LT(std::chrono::steady_clock::now(), deadline);
      std::this_thread::sleep_for(1ms);
    }
  }
  EXPECT_EQ(journal.overlaps, 0);
  int next[2] = {0, 0};
  for (const auto& entry : journal.delivered) {
    // Sequence numbers need to rise by one per producer, however the two interleave. If producer 1
    // delivered 0, 2, 3, the 2 would fail against an expected 1, and then 3 would pass because
    // next restarts from the value seen.
    EXPECT_EQ(entry.second, next[entry.first]);
    next[entry.first] = entry.second + 1;
  }
  EXPECT_EQ(next[0], kPerProducer);
  EXPECT_EQ(next[1], kPerProducer);
}

TEST(JWTaskCallBack, PostingIntoAFullQueueWaitsForTheListener) {
  PMSDKCallBack sdk;
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<int> runs{0};
  JWTaskCallBack delivery(&sdk);
  auto gateItem = std::make_shared<GateItem>(gate);
  std::future<void> entered = gateItem->entered.get_future();
  delivery.PostTask(gateItem);
  ASSERT_EQ(entered.wait_for(10s), std::future_status::ready);
  // The running gate item no longer takes a slot, so exactly kQueueCapacity posts fit without
  // blocking.
  for (int i = 0; i < JWTaskCallBack::kQueueCapacity; ++i)
    ASSERT_EQ(delivery.PostTask(std::make_shared<CountItem>(runs)), 0);
  std::atomic<bool> posted{false};
  auto extraItem = std::make_shared<CountItem>(runs);
  std::thread extra([&] {
    delivery.PostTask(extraItem);
    posted = true;
  });
  // Waiting for the blocked post to be counted first gives the next check its meaning: posted is
  // false because PostTask is held, not because the thread has yet to start.
  EXPECT_TRUE(::zarn_testing::WaitUntil([&] { return delivery.WaitingPosts() == 1; }));
  EXPECT_FALSE(posted);
  release.set_value();
  extra.join();
  EXPECT_TRUE(posted);
}

// Destruction returns in every queue state; the callback in progress is
// finished and what is still queued is released without a call.
TEST(JWTaskCallBack, DestructionReturnsWhateverTheQueueHolds) {
  struct Case {
    const char* name;
    int queued;
    bool blocked;
  } const kCases[] = {
      {"empty", 0, false},
      {"some queued behind a running callback", 50, true},
      {"full behind a running callback", JWTaskCallBack::kQueueCapacity, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    PMSDKCallBack sdk;
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    std::atomic<int> gateRuns{0};
    std::atomic<int> runs{0};
    auto delivery = std::make_unique<JWTaskCallBack>(&sdk);
    if (c.blocked) {
      auto gateItem = std::make_shared<GateItem>(gate, &gateRuns);
      std::future<void> entered = gateItem->entered.get_future();
      delivery->PostTask(gateItem);
      ASSERT_EQ(entered.wait_for(10s), std::future_status::ready);
    }
    for (int i = 0; i < c.queued; ++i)
      delivery->PostTask(std::make_shared<CountItem>(runs));
    // Destroying on another thread turns a hang into a timeout that the test can report.
    std::future<void> destroyed = std::async(std::launch::async, [&] { delivery.reset(); });
    if (c.blocked) {
      // The destructor has to still be waiting here, as the gate keeps its callback running. The
      // empty case skips this because nothing holds destruction up.
      EXPECT_EQ(destroyed.wait_for(50ms), std::future_status::timeout);
      release.set_value();
    }
    ASSERT_EQ(destroyed.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(gateRuns, c.blocked ? 1 : 0);
  }
}

// Commands without a handler give only the dispatcher's line; a handled one
// whose body does not decode adds the decoder's and the handler's lines.
TEST(JWTaskCallBack, PushesGiveOnlyTheDispatcherLine) {
  struct Case {
    uint32_t cmdId;
    const char* name;
    size_t lines;
  } const kCases[] = {{999, "CmdUnkown", 1}, {33, "CmdJoinRoomNotice", 3}, {4242, "", 1}};
  PMSDKCallBack sdk;
  JWTaskCallBack delivery(&sdk);
  for (const Case& c : kCases) {
    // A new capture per case keeps the line counts from adding up across commands.
    testing_support::LogCapture log;
    base_chat::AutoBuffer body;
    body.Append("12345", 5);
    base_chat::AutoBuffer extend;
    delivery.OnPush(7, c.cmdId, 3, body, extend);
    const std::string expected = std::string("channelId: 7, cmdId: ") + c.name +
                                 ", taskId: 3 _body.Length() = 5, _extend.Length() = 0";
    EXPECT_EQ(log.Count(expected), 1) << c.cmdId;
    EXPECT_EQ(log.Lines().size(), c.lines) << c.cmdId;
    if (c.lines > 1) {
      EXPECT_EQ(log.Count("parse data error"), 1) << c.cmdId;
    }
  }
}

}  // namespace
}  // namespace jw_chat
