// PostTask throughput and post-to-listener latency of the delivery thread,
// against a bare bounded queue handing items to one consumer thread.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "BlockingQueue.h"
#include "IMCore/PMSDKCallBack.h"
#include "JWTaskCallBack.h"

namespace jw_chat {
namespace {

using Clock = std::chrono::steady_clock;

// Delivery costs one relaxed increment, so little but the hand-off is timed. The counter is held
// by reference and must outlive the item.
class NoopItem : public JWTaskRespBase {
 public:
  explicit NoopItem(std::atomic<int64_t>& delivered) : delivered_(delivered) {}
  void OnCallback(JWCallBack&) override { delivered_.fetch_add(1, std::memory_order_relaxed); }

 private:
  std::atomic<int64_t>& delivered_;
};

class TimedItem : public JWTaskRespBase {
 public:
  TimedItem(Clock::time_point posted, std::atomic<int64_t>& latencyNs)
      : posted_(posted), latencyNs_(latencyNs) {}
  // The stored nanoseconds replace the caller's -1, which ends its wait; a steady clock never runs
  // back, so the value cannot be negative.
  void OnCallback(JWCallBack&) override {
    latencyNs_ =
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - posted_).count();
  }

 private:
  Clock::time_point posted_;
  std::atomic<int64_t>& latencyNs_;
};

PMSDKCallBack g_sdk;
// Declared after g_sdk, whose address it is given, so it is destroyed first.
std::unique_ptr<JWTaskCallBack> g_delivery;
std::atomic<int64_t> g_delivered{0};

// Baseline: the same hand-off over a bare queue and consumer thread.
void BM_BareQueue(benchmark::State& state) {
  // Static because every benchmark thread runs this function and must see the one queue. Thread 0
  // sets it up before its loop and takes it down after; the library's barriers at the loop's start
  // and end keep both clear of the other threads' pushes.
  static BlockingQueue<std::shared_ptr<int>>* queue = nullptr;
  static std::thread* consumer = nullptr;
  static std::atomic<int64_t> consumed{0};
  if (state.thread_index() == 0) {
    queue = new BlockingQueue<std::shared_ptr<int>>(JWTaskCallBack::kQueueCapacity);
    consumed = 0;
    consumer = new std::thread([] {
      while (queue->Pop())
        consumed.fetch_add(1, std::memory_order_relaxed);
    });
  }
  auto item = std::make_shared<int>(1);
  for (auto _ : state)
    queue->Push(item);
  if (state.thread_index() == 0) {
    queue->Close();
    consumer->join();
    delete consumer;
    delete queue;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareQueue)->Threads(1)->Threads(4)->UseRealTime();

void BM_PostTask(benchmark::State& state) {
  if (state.thread_index() == 0) {
    g_delivered = 0;
    g_delivery = std::make_unique<JWTaskCallBack>(&g_sdk);
  }
  // Unlike the bare queue's loop, which pushes one shared item repeatedly, this one allocates an
  // item per post.
  for (auto _ : state)
    g_delivery->PostTask(std::make_shared<NoopItem>(g_delivered));
  if (state.thread_index() == 0)
    g_delivery.reset();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PostTask)->Threads(1)->Threads(4)->UseRealTime();

// Latency of one item posted behind `range(0)` queued items.
void BM_PostToListenerLatency(benchmark::State& state) {
  JWTaskCallBack delivery(&g_sdk);
  std::atomic<int64_t> delivered{0};
  std::vector<int64_t> samples;
  const int queued = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    delivered = 0;
    std::atomic<int64_t> latency{-1};
    state.ResumeTiming();
    for (int i = 0; i < queued; ++i)
      delivery.PostTask(std::make_shared<NoopItem>(delivered));
    // The clock is read before the item is made, so the sample covers its allocation, the post and
    // the wait behind items still queued.
    delivery.PostTask(std::make_shared<TimedItem>(Clock::now(), latency));
    while (latency.load() < 0)
      std::this_thread::yield();
    samples.push_back(latency.load());
  }
  std::sort(samples.begin(), samples.end());
  if (!samples.empty()) {
    // With 200 samples, p50 is index 100 and p99 index 198 of the sorted nanoseconds.
    state.counters["p50_us"] = samples[samples.size() / 2] / 1000.0;
    state.counters["p99_us"] =
        samples[std::min(samples.size() - 1, samples.size() * 99 / 100)] / 1000.0;
  }
}
BENCHMARK(BM_PostToListenerLatency)->Arg(0)->Arg(9000)->UseRealTime();

}  // namespace
}  // namespace jw_chat
