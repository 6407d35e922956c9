// The default video cache on a capturer's frame path, beside memcpy of the
// same frame: Push + Compose of a 320 x 180 picture into 1280 x 720, and the
// sibling frame's I420Scale from 1280 x 720 to 640 x 360.
#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <cstring>
#include <vector>

#include "plugins/lumeth/default_video_cache.h"

namespace {

// An I420 picture with tightly packed planes, the chroma halved both ways: 1280 x 720 takes 921600
// + 2 x 230400 = 1382400 bytes. Width and height should be even, since the halves round down. The
// plane v takes its size from u, so u has to stay declared before it.
struct Planes {
  int width;
  int height;
  std::vector<uint8_t> y, u, v;
  Planes(int w, int h, uint8_t value)
      : width(w),
        height(h),
        y(static_cast<size_t>(w) * h, value),
        u(static_cast<size_t>(w / 2) * (h / 2), 128),
        v(u.size(), 128) {}
  size_t bytes() const { return y.size() + u.size() + v.size(); }
};

void BM_MemcpyOf720pFrame(benchmark::State& state) {
  Planes source(1280, 720, 50);
  Planes target(1280, 720, 0);
  for (auto _ : state) {
    std::memcpy(target.y.data(), source.y.data(), source.y.size());
    std::memcpy(target.u.data(), source.u.data(), source.u.size());
    std::memcpy(target.v.data(), source.v.data(), source.v.size());
    // Makes the result count as used, so the compiler cannot drop the copies.
    benchmark::DoNotOptimize(target.y.data());
  }
  state.SetBytesProcessed(state.iterations() * source.bytes());
}
BENCHMARK(BM_MemcpyOf720pFrame);

void BM_PushAndCompose320x180Into720p(benchmark::State& state) {
  lumeth::DefaultVideoCache cache;
  cache.SetMode(3);
  Planes picture(320, 180, 200);
  Planes frame(1280, 720, 0);
  for (auto _ : state) {
    // Pushing inside the loop gives every Compose a newly pushed picture, so both costs are in the
    // time.
    cache.Push(picture.y.data(), picture.u.data(), picture.v.data(), 320, 180, 320, 160, 160, "");
    cache.Compose(frame.y.data(), frame.u.data(), frame.v.data(), 1280, 720, 1280);
    benchmark::DoNotOptimize(frame.y.data());
  }
}
BENCHMARK(BM_PushAndCompose320x180Into720p);

void BM_SiblingScale720pToHalf(benchmark::State& state) {
  Planes source(1280, 720, 50);
  Planes target(640, 360, 0);
  for (auto _ : state) {
    // The strides are the plane widths, as Planes has no padding.
    libyuv::I420Scale(source.y.data(), 1280, source.u.data(), 640, source.v.data(), 640, 1280, 720,
                      target.y.data(), 640, target.u.data(), 320, target.v.data(), 320, 640, 360,
                      libyuv::kFilterNone);
    benchmark::DoNotOptimize(target.y.data());
  }
  // Counts the 1382400 source bytes, not the 345600 written, so the rate compares directly with
  // the memcpy benchmark's.
  state.SetBytesProcessed(state.iterations() * source.bytes());
}
BENCHMARK(BM_SiblingScale720pToHalf);

}  // namespace
