// Teskin's costs beside baselines measured in the same run:
// - one 1080p snapshot (conversion, BMP, base64 and the styled answer) from
//   TakeSnapshot to its answer, beside libyuv's I420ToRGB24 of the same
//   frame; the process's peak resident size after the runs as a counter;
// - the listener's cost of a frame nobody wants, beside an empty listener.
#include <benchmark/benchmark.h>
#include <libyuv/convert_argb.h>
#include <sys/resource.h>

#include <chrono>
#include <memory>
#include <vector>

#include "plugins/teskin/tests/teskin_test_support.h"
#include "testing/support/media_listeners.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

struct Frame {
  std::vector<uint8_t> y = std::vector<uint8_t>(kWidth * kHeight, 90);
  std::vector<uint8_t> u = std::vector<uint8_t>(kWidth * kHeight / 4, 120);
  std::vector<uint8_t> v = std::vector<uint8_t>(kWidth * kHeight / 4, 140);
};

double PeakRssMb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_I420ToRgb24(benchmark::State& state) {
  Frame frame;
  std::vector<uint8_t> rgb(kWidth * kHeight * 3);
  for (auto _ : state) {
    libyuv::I420ToRGB24(frame.y.data(), kWidth, frame.u.data(), kWidth / 2, frame.v.data(),
                        kWidth / 2, rgb.data(), kWidth * 3, kWidth, kHeight);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_I420ToRgb24)->Unit(benchmark::kMillisecond);

void BM_Snapshot1080p(benchmark::State& state) {
  teskin_test::EngineFixture fixture(std::chrono::seconds(10));
  Frame frame;
  for (auto _ : state) {
    auto callback = fixture.Call("TakeSnapshot", R"({"uiChnIndex":"0"})");
    // Frames until the answer: the engine takes the first one it wants.
    while (callback->answers().empty()) {
      fixture.host().delegate().OnIncomingCapturedI420Data(
          "zego", 4, "0", 1, frame.y.data(), frame.u.data(), frame.v.data(), kWidth, kWidth / 2,
          kWidth / 2, kWidth, kHeight, 24.0f, 0, 0, 0, "zego_ext");
    }
  }
  state.counters["peak_rss_mb"] = PeakRssMb();
}
BENCHMARK(BM_Snapshot1080p)->Unit(benchmark::kMillisecond);

template <typename Listener>
void UnwantedFrames(benchmark::State& state, Listener* listener) {
  Frame frame;
  for (auto _ : state) {
    benchmark::DoNotOptimize(listener->OnIncomingCapturedI420Data(
        "zego", 4, "other", 5, frame.y.data(), frame.u.data(), frame.v.data(), kWidth, kWidth / 2,
        kWidth / 2, kWidth, kHeight, 24.0f, 0, 0, 0));
  }
}

void BM_EmptyListener(benchmark::State& state) {
  zarn_testing::QuietMediaListener listener;
  UnwantedFrames(state, &listener);
}
BENCHMARK(BM_EmptyListener);

// While a request waits for another stream: the frame is compared and left.
void BM_UnwantedFrameWhileServing(benchmark::State& state) {
  teskin_test::EngineFixture fixture(std::chrono::minutes(10));
  auto pending = fixture.Call("TakeSnapshot", R"({"uiChnIndex":"wanted"})");
  UnwantedFrames(state, &fixture.engine());
  fixture.UnInitialize();
}
BENCHMARK(BM_UnwantedFrameWhileServing);

// With no request at all: the atomic fast path.
void BM_UnwantedFrameIdle(benchmark::State& state) {
  teskin_test::EngineFixture fixture(std::chrono::minutes(10));
  UnwantedFrames(state, &fixture.engine());
}
BENCHMARK(BM_UnwantedFrameIdle);

}  // namespace
