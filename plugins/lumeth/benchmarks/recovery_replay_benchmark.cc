// The replay after a crash and the engine's dispatch:
// - the time from InitCrashRecovery to the answer of a page call held while
//   the replay runs, for 100 and 1000 recorded calls, beside the same call
//   answered at once by an engine that recovers nothing (the floor);
// - a page call through the engine's 224-name table, beside the same handler
//   called directly.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "plugins/lumeth/benchmarks/running_engine.h"
#include "plugins/lumeth/media_stream_engine.h"
#include "plugins/lumeth/media_wrap.h"

namespace {

using lumeth_benchmark::Running;

// Answers flag themselves, so the waiting thread sees the held call's answer.
class FlagCallback : public zarn::extension::IExtensionMethodCallback {
 public:
  void OnFailed(int, const char*, int) override { answered = true; }
  void OnSucceed(const char*, int) override { answered = true; }
  std::atomic<bool> answered{false};
};

// |count| records of a page session: a camera made and named, then its
// preview started again and again (a key the reading keeps every time).
std::string RecoveryText(int count) {
  std::string text =
      "<extensiion_recovery>vmExt_StartEngine:{\"appId\": \"a\"}</extensiion_recovery>"
      "<extensiion_recovery>vmExt_CreateRtcCapture_c1:{\"classType\": 1, \"source\": "
      "\"camera\", \"renderid\": \"c1\"}</extensiion_recovery>"
      "<extensiion_recovery>vmExt_SetCaptureRenderID_101:{\"classType\": 1, \"id\": 101, "
      "\"renderid\": \"c1\"}</extensiion_recovery>";
  for (int i = 3; i < count; ++i) {
    text += "<extensiion_recovery>vmExt_StartPreview_101:{\"classType\": 1, \"id\": 101}"
            "</extensiion_recovery>";
  }
  return text;
}

void WaitFor(const FlagCallback& callback) {
  while (!callback.answered.load())
    std::this_thread::yield();
}

void BM_HeldCallAnsweredAfterTheReplay(benchmark::State& state) {
  const std::string text = RecoveryText(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    auto running = std::make_unique<Running>(640, 360);
    char* records = new char[text.size() + 1];
    std::memcpy(records, text.c_str(), text.size() + 1);
    FlagCallback held;
    state.ResumeTiming();
    running->extension.InitCrashRecovery(true, records, static_cast<int>(text.size()));
    running->extension.CallMethod("GetSDKVersion", 13, "{}", 2, &held);
    WaitFor(held);
    state.PauseTiming();
    running.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HeldCallAnsweredAfterTheReplay)
    ->Arg(100)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

void BM_CallAnsweredWithoutARecoveryFloor(benchmark::State& state) {
  Running running(640, 360);
  for (auto _ : state) {
    FlagCallback answer;
    running.extension.CallMethod("GetSDKVersion", 13, "{}", 2, &answer);
    WaitFor(answer);
  }
}
BENCHMARK(BM_CallAnsweredWithoutARecoveryFloor)->Iterations(2000);

void BM_CallMethodThroughTheTable(benchmark::State& state) {
  Running running(640, 360);
  lumeth::MediaStreamEngine* engine = running.extension.engine();
  lumeth_benchmark::CountingCallback callback;
  const std::string method = "SetConfId";
  const std::string params = "{\"confId\": \"c\"}";
  for (auto _ : state)
    engine->CallMethod(method, params, &callback);
  if (callback.answers != state.iterations())
    state.SkipWithError("a call went unanswered");
}
BENCHMARK(BM_CallMethodThroughTheTable);

void BM_HandlerCalledDirectly(benchmark::State& state) {
  Running running(640, 360);
  lumeth_benchmark::CountingCallback callback;
  const std::string params = "{\"confId\": \"c\"}";
  for (auto _ : state)
    lumeth::MediaWrap::GetInstance().SetConfId(params, &callback);
  if (callback.answers != state.iterations())
    state.SkipWithError("a call went unanswered");
}
BENCHMARK(BM_HandlerCalledDirectly);

}  // namespace
