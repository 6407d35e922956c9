// The face effects' costs beside their baselines:
// - PushFrame + PullFrame through the ring at 640 x 480 and 1280 x 720,
//   beside memcpy of the same frame;
// - frames beautified per second on llvmpipe (one worker on the benchmark's
//   thread: push, process, pull);
// - the read-back's share of a pass: glReadPixels of the rendered picture
//   against the beautify call and the whole pass above;
// - the share of pulls answered false when a threaded engine is fed at
//   30 frames per second.
// The GL cases run under an Xvfb server of their own.
#include <GL/glew.h>
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "face_effects/beautify_engine.h"
#include "face_effects/beautify_worker.h"
#include "face_effects/wystan_dir.h"
#include "platform/face_sdk/st_mobile.h"
#include "testing/support/benchmark_figures.h"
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
  const auto started = std::chrono::steady_clock::now();
  for (auto _ : state) {
    worker.PushFrame(frame.y.data(), frame.u.data(), frame.v.data(), frame.width, frame.height,
                     frame.strides);
    worker.ProcessNext();
    int w = 0, h = frame.height;
    worker.PullFrame(frame.y.data(), frame.u.data(), frame.v.data(), &w, &h, frame.strides);
  }
  const std::chrono::duration<double, std::nano> elapsed =
      std::chrono::steady_clock::now() - started;
  state.SetItemsProcessed(state.iterations());
  worker.StopUnthreaded();
  zarn_testing::RecordBenchmarkFigure("wystan_pass_ns", elapsed.count() / state.iterations());
}
BENCHMARK(BM_FramesBeautifiedOnLlvmpipe)->Unit(benchmark::kMillisecond);

// The read-back of a pass at 640 x 480: the beautify call renders without
// its output and is waited for with glFinish, then the rendered texture is
// read back with glReadPixels as the call does when it has an output. Its
// share is given of the beautify call (render and read-back) and of the
// whole pass measured above.
void BM_ReadBackShareOfAPass(benchmark::State& state) {
  if (!UseDisplay()) {
    state.SkipWithError("no Xvfb");
    return;
  }
  // An unthreaded worker leaves its context current on this thread.
  wystan::BeautifyWorker worker(false, wystan::WorkerSettings{wystan::GetWystanDir()});
  worker.Start();
  if (worker.failed()) {
    state.SkipWithError("no GL context");
    return;
  }
  constexpr int kWidth = 640, kHeight = 480;
  Frame frame(kWidth, kHeight);
  std::vector<unsigned char> i420(static_cast<size_t>(kWidth) * kHeight * 3 / 2);
  std::memcpy(i420.data(), frame.y.data(), frame.y.size());
  std::memcpy(i420.data() + frame.y.size(), frame.u.data(), frame.u.size());
  std::memcpy(i420.data() + frame.y.size() + frame.u.size(), frame.v.data(), frame.v.size());
  std::vector<unsigned char> rgba(static_cast<size_t>(kWidth) * kHeight * 4);
  st_mobile_color_convert(i420.data(), rgba.data(), kWidth, kHeight, ST_CVT_I420_RGBA);
  GLuint textures[2];
  glGenTextures(2, textures);
  for (GLuint texture : textures) {
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kWidth, kHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 rgba.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  }
  st_handle_t beautifier = nullptr;
  if (st_mobile_beautify_create(&beautifier) != 0) {
    glDeleteTextures(2, textures);
    worker.StopUnthreaded();
    state.SkipWithError("no beautifier");
    return;
  }
  // A face in the middle third, so the pass smooths as it does for a camera.
  st_mobile_human_action_t face = {};
  face.face_count = 1;
  face.left = kWidth / 3;
  face.top = kHeight / 3;
  face.right = kWidth * 2 / 3;
  face.bottom = kHeight * 2 / 3;
  GLuint framebuffer = 0;
  glGenFramebuffers(1, &framebuffer);
  using Clock = std::chrono::steady_clock;
  Clock::duration rendering{}, reading{};
  for (auto _ : state) {
    const auto start = Clock::now();
    st_mobile_beautify_process_and_output_texture(beautifier, textures[0], kWidth, kHeight, &face,
                                                  textures[1], nullptr, ST_PIX_FMT_RGBA8888,
                                                  nullptr);
    glFinish();
    const auto rendered = Clock::now();
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, textures[1], 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    const auto read = Clock::now();
    rendering += rendered - start;
    reading += read - rendered;
    benchmark::DoNotOptimize(rgba.data());
  }
  glDeleteFramebuffers(1, &framebuffer);
  const double read_back =
      std::chrono::duration<double, std::nano>(reading).count() / state.iterations();
  const double call =
      std::chrono::duration<double, std::nano>(rendering + reading).count() / state.iterations();
  state.counters["read_back_ms"] = read_back / 1e6;
  state.counters["share_of_call"] = call > 0 ? read_back / call : 0.0;
  const double pass = zarn_testing::BenchmarkFigure("wystan_pass_ns");
  state.counters["share_of_pass"] = pass > 0 ? read_back / pass : 0.0;
  st_mobile_beautify_destroy(beautifier);
  glDeleteTextures(2, textures);
  worker.StopUnthreaded();
}
BENCHMARK(BM_ReadBackShareOfAPass)->Unit(benchmark::kMillisecond);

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
