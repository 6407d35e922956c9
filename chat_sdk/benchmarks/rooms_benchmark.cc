// The timer's firing lateness against a bare wait_until loop over the same
// schedule, the synchronizers' cost while 1000 rooms each hold a gap, and the
// joined-room cache against copying a prepared vector.
#include <benchmark/benchmark.h>
#include <json/json.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ChatUtils.h"
#include "JWSynchronizerRecver.h"
#include "JWTimer.h"
#include "ZariWrapper.h"
#include "ZedaZUVConfig.h"
#include "longlink/kit_log.h"
#include "proto/ChatV2ProNotice.h"

namespace jw_chat {
namespace {

// Times the room-side machinery in five benchmarks that share no results but come in comparable
// forms. The timer and the bare loop draw the same delays from one fixed schedule and report
// lateness through the same percentile helper. The gap benchmark changes the global configuration,
// drives many synchronizers with one timer, polls a counting listener, then puts default values
// back. The cache benchmark fills the engine singleton and empties it again, while its baseline
// copies the same room names from a local vector.
constexpr int kTimerItems = 10000;

// The fixed seed makes repeated calls return the same delays, 0 to 499 ms, so both lateness
// benchmarks face an identical load of about 20 items per millisecond.
std::vector<int64_t> Schedule() {
  std::mt19937 random(11);
  std::vector<int64_t> delays(kTimerItems);
  for (int64_t& delay : delays)
    delay = static_cast<int64_t>(random() % 500);
  return delays;
}

// Takes its own copy because sorting reorders it. With 10000 samples the p50 is index 5000 and the
// p99 index 9900; with no samples no counter is set.
void Percentiles(benchmark::State& state, std::vector<int64_t> lateness) {
  std::sort(lateness.begin(), lateness.end());
  if (lateness.empty())
    return;
  state.counters["late_p50_ms"] = static_cast<double>(lateness[lateness.size() / 2]);
  state.counters["late_p99_ms"] =
      static_cast<double>(lateness[std::min(lateness.size() - 1, lateness.size() * 99 / 100)]);
}

void BM_TimerLateness(benchmark::State& state) {
  base_chat::log::EnableConsole(false);
  const std::vector<int64_t> delays = Schedule();
  std::vector<int64_t> lateness;
  uint64_t wakeUps = 0;
  for (auto _ : state) {
    JWTimer timer;
    timer.Start();
    std::mutex lock;
    std::condition_variable done;
    int fired = 0;
    lateness.clear();
    lateness.reserve(delays.size());
    const int64_t start = static_cast<int64_t>(GetCurrentTimeMs());
    for (int64_t delay : delays) {
      // Due times count from the one start taken before the loop, not from the moment an item is
      // added. The value is captured by copy because it changes with each item.
      const int64_t due = start + delay;
      timer.Add(delay, [&, due](const int64_t&) {
        std::lock_guard<std::mutex> guard(lock);
        lateness.push_back(static_cast<int64_t>(GetCurrentTimeMs()) - due);
        if (++fired == kTimerItems)
          done.notify_all();
      });
    }
    std::unique_lock<std::mutex> guard(lock);
    // The predicate covers items that finish before the wait begins. After 30 seconds the run goes
    // on with the samples it has.
    done.wait_for(guard, std::chrono::seconds(30), [&] { return fired == kTimerItems; });
    // Callbacks need this lock, so it is released before the timer is stopped. Stop comes before
    // the locals that the callbacks hold by reference go out of scope.
    guard.unlock();
    wakeUps += timer.WakeUpCount();
    timer.Stop();
  }
  Percentiles(state, lateness);
  // Every item fires in a pass of its own; the passes beyond those are idle.
  state.counters["idle_wake_ups"] =
      static_cast<double>(wakeUps) - static_cast<double>(kTimerItems) * state.iterations();
}
BENCHMARK(BM_TimerLateness)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Baseline: one thread waiting with condition_variable::wait_until for the
// same schedule, sorted ahead of time.
void BM_BareWaitUntilLoop(benchmark::State& state) {
  std::vector<int64_t> delays = Schedule();
  // Ascending order lets one wait serve equal delays: for 7, 7 and 8 ms, the second 7 is already
  // due and is recorded without waiting.
  std::sort(delays.begin(), delays.end());
  std::vector<int64_t> lateness;
  int64_t wakeUps = 0;
  for (auto _ : state) {
    lateness.clear();
    std::mutex lock;
    std::condition_variable never;
    const auto start = std::chrono::system_clock::now();
    std::unique_lock<std::mutex> guard(lock);
    for (int64_t delay : delays) {
      const auto due = start + std::chrono::milliseconds(delay);
      // Nothing notifies the condition variable, so a wait ends at its deadline or spuriously; the
      // loop checks the clock again to rule out an early sample.
      while (std::chrono::system_clock::now() < due) {
        never.wait_until(guard, due);
        ++wakeUps;
      }
      lateness.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now() - due)
                             .count());
    }
  }
  Percentiles(state, lateness);
  state.counters["idle_wake_ups"] = static_cast<double>(wakeUps);
}
BENCHMARK(BM_BareWaitUntilLoop)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The counters are atomic so that callbacks on another thread can raise them while the benchmark
// thread polls.
class CountingListener : public JWSynchronizerRecverListener {
 public:
  void onMsgReady(const std::string&) override { ++ready; }
  void onMsgMissing(const std::string&, const int64_t&, const int64_t&) override { ++missing; }
  std::atomic<int64_t> ready{0};
  std::atomic<int64_t> missing{0};
};

// 1000 rooms each holding a gap until it is skipped; CPU seconds of the
// process over the wait, and the wall time to the last skip.
void BM_SynchronizerGaps(benchmark::State& state) {
  base_chat::log::SetLevel(base_chat::log::kError);
  Json::Value settings(Json::objectValue);
  settings["msg_pull_waittime"] = 100;
  settings["msg_pull_timeout"] = 400;
  // The configuration is global, so it is stored before the rooms are built and reset to default
  // values after the loop.
  g_zedaZUVConfig.Store(ParseSdkConfigValues(settings));
  constexpr int kRooms = 1000;
  for (auto _ : state) {
    JWTimer timer;
    timer.Start();
    CountingListener listener;
    using Synchronizer = JWSynchronizerRecver<ChatV2Pro::RecvRoomMessage>;
    std::vector<std::shared_ptr<Synchronizer>> rooms;
    const std::clock_t cpuStart = std::clock();
    ChatV2Pro::RecvRoomMessage msg;
    for (int i = 0; i < kRooms; ++i) {
      rooms.push_back(std::make_shared<Synchronizer>("room" + std::to_string(i), &listener,
                                                     &timer, true));
      // Sequence 10 follows 9, then 12 names 11 as its predecessor, so 11 is the gap in each room.
      rooms.back()->onRecvMessage(10, 9, msg);
      rooms.back()->onRecvMessage(12, 11, msg);
    }
    // Two messages per room make 2000 ready calls the goal; 3000 sleeps of at least 1 ms bound the
    // wait if some never arrive.
    for (int i = 0; i < 3000 && listener.ready < 2 * kRooms; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    state.counters["cpu_ms"] =
        1000.0 * static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    state.counters["requests"] = static_cast<double>(listener.missing.load());
    // The rooms hold raw pointers to the listener and the timer, so the timer is stopped while all
    // of them still exist.
    timer.Stop();
  }
  g_zedaZUVConfig.Store(ZedaZUVConfigValues());
}
BENCHMARK(BM_SynchronizerGaps)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The list a send to every joined room reads, through the cache.
void BM_JoinedRoomCache(benchmark::State& state) {
  ZariWrapper* engine = ZariWrapper::GetInstance();
  for (int i = 0; i < 1000; ++i)
    engine->Rooms().UpdateUserCount("room" + std::to_string(i), 1, true);
  for (auto _ : state) {
    // A new vector per pass puts its allocation in the measured time, as in the copying baseline.
    std::vector<std::string> rooms;
    engine->Rooms().GetJoined(rooms);
    benchmark::DoNotOptimize(rooms.data());
  }
  // The singleton outlives this function, which the library may call several times, so the rooms
  // are taken out again.
  for (int i = 0; i < 1000; ++i)
    engine->Rooms().Remove("room" + std::to_string(i));
}
BENCHMARK(BM_JoinedRoomCache);

// Baseline: copying a prepared vector of the same rooms.
void BM_CopyPreparedRooms(benchmark::State& state) {
  std::vector<std::string> prepared;
  for (int i = 0; i < 1000; ++i)
    prepared.push_back("room" + std::to_string(i));
  for (auto _ : state) {
    std::vector<std::string> rooms = prepared;
    benchmark::DoNotOptimize(rooms.data());
  }
}
BENCHMARK(BM_CopyPreparedRooms);

}  // namespace
}  // namespace jw_chat
