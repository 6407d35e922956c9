// The recovery store's write path: saves per second with the records reaching
// the file, and the delay that a burst of saves (one every 5 ms, as the media
// plug-ins write) adds to a task queued behind them on worker 0, against the
// same task on an idle worker as the baseline.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "src/extension/crash_recovery/extension_crash_recovery_delegate_impl.h"
#include "src/vorla_extension_system/thread/thread_manager.h"
#include "testing/support/temp_folder.h"

namespace {

using Clock = std::chrono::steady_clock;
using vorla_extension::thread::ThreadManager;

struct StoreRig {
  StoreRig() {
    threads.Start(1);
    delegate = new Corvane::ExtensionCrashRecoveryDelegateImpl(&threads);
    delegate->Init("vorla_bench");
    store = delegate->GetPersistentStore(std::string("bench"));
  }
  ~StoreRig() { threads.Stop(); }
  // Time until a task posted now runs on worker 0.
  double QueueDelayMicros() {
    std::promise<Clock::time_point> ran;
    auto posted = Clock::now();
    threads.PostTask(0, [&] { ran.set_value(Clock::now()); });
    return std::chrono::duration<double, std::micro>(ran.get_future().get() - posted).count();
  }
  zarn_testing::TempFolder folder;
  zarn_testing::ScopedEnv env{"LOCALAPPDATA", folder.path().c_str()};
  ThreadManager threads;
  platform::cef::RefPtr<Corvane::ExtensionCrashRecoveryDelegateImpl> delegate;
  zarn::extension::ICrashRecorveryDataPersistentStore* store = nullptr;
};

const std::string kData = "{\"stream\":\"cam_1\",\"state\":\"pushing\",\"at\":\"12:00:01\"}";

void BM_SavesReachingTheFile(benchmark::State& state) {
  StoreRig rig;
  int64_t saves = 0;
  for (auto _ : state) {
    for (int i = 0; i < 100; ++i)
      rig.store->Save("media", 5, kData.c_str(), static_cast<int>(kData.size()));
    saves += 100;
    rig.QueueDelayMicros();  // every save so far has been written
  }
  state.counters["saves_per_s"] =
      benchmark::Counter(static_cast<double>(saves), benchmark::Counter::kIsRate);
}

void QueueDelay(benchmark::State& state, bool with_burst) {
  StoreRig rig;
  std::atomic<bool> stop{false};
  std::thread writer;
  if (with_burst) {
    writer = std::thread([&] {
      while (!stop) {
        rig.store->Save("media", 5, kData.c_str(), static_cast<int>(kData.size()));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  std::vector<double> micros;
  for (auto _ : state) {
    micros.push_back(rig.QueueDelayMicros());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  stop = true;
  if (writer.joinable())
    writer.join();
  std::sort(micros.begin(), micros.end());
  if (!micros.empty()) {
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  }
}

void BM_QueueDelayIdleWorker(benchmark::State& state) {
  QueueDelay(state, false);
}
void BM_QueueDelayBehindSaveBurst(benchmark::State& state) {
  QueueDelay(state, true);
}

BENCHMARK(BM_SavesReachingTheFile)->UseRealTime();
BENCHMARK(BM_QueueDelayIdleWorker)->UseRealTime();
BENCHMARK(BM_QueueDelayBehindSaveBurst)->UseRealTime();

}  // namespace
