// The face effects' costs beside their baselines:
// - PushFrame + PullFrame through the ring at 640 x 480 and 1280 x 720,
//   beside memcpy of the same frame;
// - frames beautified per second on llvmpipe (one worker on the benchmark's
//   thread: push, process, pull);
// - the share of pulls answered false when a threaded engine is fed at
//   30 frames per second.
// The GL cases run under an Xvfb server of their own.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "face_effects/beautify_engine.h"
#include "face_effects/beautify_worker.h"
#include "face_effects/wystan_dir.h"
#include "testing/support/xvfb_test_window.h"

namespace {

struct Frame {
  Frame(int w, int h)
      : width(w),
        height(h),
        y(static_cast<size_t>(w) * h, 120),
        u(static_cast<size_t>(w / 2) * ((h + 1) / 2), 105),
        v(u.size(), 155) {
    strides[0] = w;
    strides[1] = strides[2] = w / 2;
    for (size_t i = 0; i < y.size(); ++i)
      y[i] = static_cast<unsigned char>(100 + (i * 7919) % 60);
  }
  int width;
  int height;
  std::vector<unsigned char> y, u, v;
  int strides[3];
};

bool UseDisplay() {
  static zarn_testing::Xvfb* server = [] {
    auto* xvfb = new zarn_testing::Xvfb;  // ends with the process
    return xvfb->Start() ? xvfb : nullptr;
  }();
  if (!server)
    return false;
  setenv("DISPLAY", server->display().c_str(), 1);
  return true;
}

int HeightOf(int width) {
  return width == 640 ? 480 : 720;
}

void BM_MemcpyOfFrame(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  Frame source(width, HeightOf(width)), target(width, HeightOf(width));
  for (auto _ : state) {
    std::memcpy(target.y.data(), source.y.data(), source.y.size());
    std::memcpy(target.u.data(), source.u.data(), source.u.size());
    std::memcpy(target.v.data(), source.v.data(), source.v.size());
    benchmark::DoNotOptimize(target.y.data());
  }
}
BENCHMARK(BM_MemcpyOfFrame)->Arg(640)->Arg(1280);

void BM_PushAndPullThroughTheRing(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  wystan::WorkerSettings settings{wystan::GetWystanDir()};
  settings.initialise = false;
  wystan::BeautifyWorker worker(false, settings);
  worker.Start();
  Frame frame(width, HeightOf(width));
  int pulled = 0;
  for (auto _ : state) {
    worker.PushFrame(frame.y.data(), frame.u.data(), frame.v.data(), frame.width, frame.height,
                     frame.strides);
    int w = 0, h = frame.height;
    pulled += worker.PullFrame(frame.y.data(), frame.u.data(), frame.v.data(), &w, &h,
                               frame.strides);
  }
  state.counters["pulled"] = pulled;
}
BENCHMARK(BM_PushAndPullThroughTheRing)->Arg(640)->Arg(1280);

void BM_FramesBeautifiedOnLlvmpipe(benchmark::State& state) {
  if (!UseDisplay()) {
    state.SkipWithError("no Xvfb");
    return;
  }
  wystan::BeautifyWorker worker(false, wystan::WorkerSettings{wystan::GetWystanDir()});
  worker.Start();
  if (worker.failed()) {
    state.SkipWithError("no GL context");
    return;
  }
  Frame frame(640, 480);
  for (auto _ : state) {
    worker.PushFrame(frame.y.data(), frame.u.data(), frame.v.data(), frame.width, frame.height,
                     frame.strides);
    worker.ProcessNext();
    int w = 0, h = frame.height;
    worker.PullFrame(frame.y.data(), frame.u.data(), frame.v.data(), &w, &h, frame.strides);
  }
  state.SetItemsProcessed(state.iterations());
  worker.StopUnthreaded();
}
BENCHMARK(BM_FramesBeautifiedOnLlvmpipe)->Unit(benchmark::kMillisecond);

void BM_PullsRefusedAt30Fps(benchmark::State& state) {
  if (!UseDisplay()) {
    state.SkipWithError("no Xvfb");
    return;
  }
  wystan::BeautifyEngine engine(wystan::WorkerSettings{wystan::GetWystanDir()});
  engine.Start(true);
  if (!engine.IsRunning()) {
    state.SkipWithError("no GL context");
    return;
  }
  Frame frame(640, 480);
  int64_t refused = 0, pulls = 0;
  auto next = std::chrono::steady_clock::now();
  for (auto _ : state) {
    next += std::chrono::microseconds(33333);
    std::this_thread::sleep_until(next);
    engine.PushFrame(frame.y.data(), frame.u.data(), frame.v.data(), frame.width, frame.height,
                     frame.strides);
    int w = 0, h = frame.height;
    refused += !engine.PullFrame(frame.y.data(), frame.u.data(), frame.v.data(), &w, &h,
                                 frame.strides);
    ++pulls;
  }
  state.counters["refused_share"] = pulls ? static_cast<double>(refused) / pulls : 0.0;
  engine.Stop();
}
BENCHMARK(BM_PullsRefusedAt30Fps)->Iterations(90)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
