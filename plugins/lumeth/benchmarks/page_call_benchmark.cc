// A page call through Lumeth's extension object beside the floor of a no-op
// IExtension::CallMethod, and a burst of 5000 page calls: the time each
// caller spends in CallMethod with the call recorded for the crash-recovery
// store, beside the engine's dispatch without recording, with the backup
// queue's length and the memory it holds after the burst.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/media_sdk/media_sdk_script.h"
#include "plugins/lumeth/extension_impl.h"
#include "plugins/lumeth/media_stream_engine.h"
#include "testing/support/fake_extension_host.h"
#include "testing/support/temp_folder.h"

namespace {

class CountingCallback : public zarn::extension::IExtensionMethodCallback {
 public:
  void OnFailed(int, const char*, int) override { ++answers; }
  void OnSucceed(const char*, int) override { ++answers; }
  int64_t answers = 0;
};

class NoOpExtension : public zarn::extension::IExtension {
 public:
  int Initialize(zarn::extension::IExtensionManager*,
                 zarn::extension::IExtensionEventNotify*) override {
    return 0;
  }
  int Uninitialize() override { return 0; }
  int CallMethod(const char*,
                 int,
                 const char*,
                 int,
                 zarn::extension::IExtensionMethodCallback* callback) override {
    callback->OnSucceed("", 0);
    return 0;
  }
};

// The extension object with a host, its temp folders and the SDK started.
struct Running {
  Running() {
    environment.Set("HOME", home.path());
    environment.Set("TMPDIR", home.path());
    platform::media_sdk::script::Reset();
    extension.Initialize(&host, &events);
  }
  ~Running() {
    extension.Uninitialize();
    platform::media_sdk::script::Reset();
  }
  zarn_testing::TempFolder home;
  zarn_testing::ScopedEnvironment environment;
  zarn_testing::FakeExtensionHost host;
  zarn_testing::RecordingEventNotify events;
  lumeth::ExtensionImpl extension;
};

long ResidentKilobytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, 6, "VmRSS:") == 0)
      return std::stol(line.substr(6));
  }
  return 0;
}

void BM_NoOpCallMethodFloor(benchmark::State& state) {
  NoOpExtension extension;
  CountingCallback callback;
  zarn::extension::IExtension* object = &extension;
  for (auto _ : state) {
    // Through an opaque pointer, as a host calls a plug-in it loaded.
    benchmark::DoNotOptimize(object);
    object->CallMethod("GetSDKVersion", 13, "{}", 2, &callback);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_NoOpCallMethodFloor);

void BM_GetSDKVersionThroughTheExtensionObject(benchmark::State& state) {
  Running running;
  CountingCallback callback;
  for (auto _ : state)
    running.extension.CallMethod("GetSDKVersion", 13, "{}", 2, &callback);
  if (callback.answers != state.iterations())
    state.SkipWithError("a call went unanswered");
}
// Each call is recorded and the writer stores one record per 15 ms: a bounded
// count keeps the backup queue small.
BENCHMARK(BM_GetSDKVersionThroughTheExtensionObject)->Iterations(20000);

constexpr int kBurst = 5000;

void BM_BurstOf5000RecordedCalls(benchmark::State& state) {
  Running running;
  CountingCallback callback;
  const long before = ResidentKilobytes();
  for (auto _ : state) {
    for (int i = 0; i < kBurst; ++i)
      running.extension.CallMethod("SetConfId", 9, "{\"confId\": \"c\"}", 15, &callback);
  }
  state.counters["queue_after_burst"] =
      static_cast<double>(running.extension.backup_queue_length());
  state.counters["resident_kb_delta"] = static_cast<double>(ResidentKilobytes() - before);
  state.SetItemsProcessed(state.iterations() * kBurst);
}
BENCHMARK(BM_BurstOf5000RecordedCalls)->Iterations(1)->Unit(benchmark::kMicrosecond);

void BM_BurstOf5000CallsWithoutRecording(benchmark::State& state) {
  Running running;
  CountingCallback callback;
  lumeth::MediaStreamEngine* engine = running.extension.engine();
  for (auto _ : state) {
    for (int i = 0; i < kBurst; ++i)
      engine->CallMethod("SetConfId", "{\"confId\": \"c\"}", &callback);
  }
  state.SetItemsProcessed(state.iterations() * kBurst);
}
BENCHMARK(BM_BurstOf5000CallsWithoutRecording)->Iterations(1)->Unit(benchmark::kMicrosecond);

}  // namespace
