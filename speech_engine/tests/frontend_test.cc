#include <gtest/gtest.h>
#include <malloc.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "frontend/c_feature_class.h"
#include "frontend/feature_stream.h"
#include "base/counted_alloc.h"
#include "test_util.h"

namespace mirabel {
namespace {

constexpr int kChannels = 40;
constexpr int kDim = 3 * kChannels;

std::vector<int16_t> Signal(int samples, unsigned seed = 7) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 30.0);
  std::vector<int16_t> s(samples);
  for (int i = 0; i < samples; ++i) {
    const double t = i / 16000.0;
    double v =
        3000 * std::sin(2 * M_PI * 440 * t) + 1500 * std::sin(2 * M_PI * 2500 * t + 1) + noise(rng);
    if ((i / 4000) % 2)
      v *= 0.1;
    s[i] = static_cast<int16_t>(std::lround(v));
  }
  return s;
}

// Log mel energies of every frame in double precision: naive DFT and the
// triangular filters of the mel scale, bins 2..256.
std::vector<std::vector<double>> ReferenceStatics(const std::vector<int16_t>& s) {
  const int n = 512, frame = 400, shift = 160, c = kChannels;
  const double fres = 16000.0 / n / 700.0;
  auto mel = [&](int k) { return 1127.0 * std::log(1.0 + (k - 1) * fres); };
  const double mhi = 1127.0 * std::log(1.0 + (n / 2) * fres);
  std::vector<double> cf(c + 2);
  for (int i = 1; i <= c + 1; ++i)
    cf[i] = static_cast<double>(i) / (c + 1) * mhi;
  std::vector<std::vector<double>> out;
  for (int start = 0; start + frame <= static_cast<int>(s.size()); start += shift) {
    std::vector<double> fb(c + 2, 0.0);
    for (int k = 2; k <= n / 2; ++k) {
      double re = 0, im = 0;
      for (int i = 0; i < frame; ++i) {
        const double w = 0.54 - 0.46 * std::cos(2 * M_PI * i / (frame - 1));
        const double v = s[start + i] * w;
        re += v * std::cos(2 * M_PI * (k - 1) * i / n);
        im -= v * std::sin(2 * M_PI * (k - 1) * i / n);
      }
      const double e = re * re + im * im;
      const double m = mel(k);
      int lo = 0;
      while (lo + 1 <= c + 1 && cf[lo + 1] < m)
        ++lo;
      const double wt = lo > 0 ? (cf[lo + 1] - m) / (cf[lo + 1] - cf[lo]) : (cf[1] - m) / cf[1];
      if (lo > 0)
        fb[lo] += wt * e;
      if (lo < c)
        fb[lo + 1] += (1 - wt) * e;
    }
    std::vector<double> row(c);
    for (int i = 0; i < c; ++i)
      row[i] = std::log(std::max(fb[i + 1], 1.0));
    out.push_back(row);
  }
  return out;
}

std::vector<std::vector<double>> ReferenceRegress(const std::vector<std::vector<double>>& x) {
  const int f = static_cast<int>(x.size());
  auto at = [&](int t) { return x[std::min(std::max(t, 0), f - 1)]; };
  std::vector<std::vector<double>> d(f, std::vector<double>(x[0].size()));
  for (int t = 0; t < f; ++t)
    for (size_t j = 0; j < x[0].size(); ++j)
      d[t][j] = (at(t + 1)[j] - at(t - 1)[j] + 2 * (at(t + 2)[j] - at(t - 2)[j])) / 10.0;
  return d;
}

std::vector<float> FeedAll(const std::vector<int16_t>& s,
                           const std::vector<int>& pieces,
                           int* total_frames) {
  FeatureStream stream;
  EXPECT_EQ(stream.Configure(kDim), 0);
  EXPECT_EQ(stream.Reset(), 0);
  std::vector<float> out;
  size_t pos = 0;
  int expected_next = 0;
  for (size_t i = 0; pos < s.size(); ++i) {
    const int n = std::min<int>(pieces[i % pieces.size()], static_cast<int>(s.size() - pos));
    const bool last = pos + n == s.size();
    int fresh = 0;
    const float* p = stream.Feed(s.data() + pos, n, &fresh, last);
    if (fresh > 0) {
      EXPECT_EQ(p, stream.features() + static_cast<long>(expected_next) * kDim);
      out.insert(out.end(), p, p + static_cast<long>(fresh) * kDim);
      expected_next += fresh;
    }
    pos += n;
  }
  *total_frames = expected_next;
  return out;
}

TEST(Frontend, FeaturesMatchDoublePrecisionReference) {
  const std::vector<int16_t> s = Signal(16100);
  int frames = 0;
  const std::vector<float> got = FeedAll(s, {16100}, &frames);
  const auto statics = ReferenceStatics(s);
  const auto delta = ReferenceRegress(statics);
  const auto delta2 = ReferenceRegress(delta);
  ASSERT_EQ(frames, static_cast<int>(statics.size()));
  ASSERT_EQ(frames, 99);
  // Single-precision FFT and filters against double: log energies agree to
  // 2e-3, regression values to 1e-3.
  double worst = 0;
  for (int t = 0; t < frames; ++t) {
    for (int j = 0; j < kChannels; ++j) {
      const float* v = &got[static_cast<size_t>(t) * kDim];
      EXPECT_NEAR(v[j], statics[t][j], 2e-3) << t << " " << j;
      EXPECT_NEAR(v[kChannels + j], delta[t][j], 1e-3) << t << " " << j;
      EXPECT_NEAR(v[2 * kChannels + j], delta2[t][j], 1e-3) << t << " " << j;
      worst = std::max(worst, std::fabs(v[j] - statics[t][j]));
    }
  }
  RecordProperty("worst_static_error", std::to_string(worst));
}

TEST(Frontend, PieceSizesDoNotChangeTheResult) {
  const std::vector<int16_t> s = Signal(40000, 3);
  int batch_frames = 0;
  const std::vector<float> batch = FeedAll(s, {40000}, &batch_frames);
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> size(1, 5000);
  for (int round = 0; round < 5; ++round) {
    std::vector<int> pieces;
    for (int i = 0; i < 200; ++i)
      pieces.push_back(size(rng));
    int frames = 0;
    EXPECT_EQ(FeedAll(s, pieces, &frames), batch);
    EXPECT_EQ(frames, batch_frames);
  }
}

TEST(Frontend, ReportedCounts) {
  const std::vector<int16_t> s = Signal(3200);
  FeatureStream stream;
  ASSERT_EQ(stream.Configure(kDim), 0);
  ASSERT_EQ(stream.Reset(), 0);
  int fresh = -1;
  EXPECT_EQ(stream.Feed(s.data(), 1599, &fresh, false), nullptr);
  EXPECT_EQ(fresh, 0);
  EXPECT_NE(stream.Feed(s.data() + 1599, 1, &fresh, false), nullptr);
  EXPECT_EQ(fresh, 4);  // 8 static frames, delta-delta context held back
  EXPECT_EQ(stream.Feed(s.data(), 0, &fresh, true), nullptr);
  // A last call that leaves fewer than 400 samples releases nothing: the four
  // held-back frames stay unreported.
  stream.Feed(s.data() + 1600, 79, &fresh, true);
  EXPECT_EQ(fresh, 0);
  EXPECT_EQ(stream.reported(), 4);

  // One last call of 1600 samples: all 8 frames, padded with copies.
  ASSERT_EQ(stream.Reset(), 0);
  const float* p = stream.Feed(s.data(), 1600, &fresh, true);
  ASSERT_EQ(fresh, 8);
  const float* before = p - kDim;
  const float* after = p + 8 * kDim;
  // The padding carries the edge frames' statics and deltas.
  EXPECT_EQ(std::memcmp(before, p, sizeof(float) * 2 * kChannels), 0);
  EXPECT_EQ(std::memcmp(after, p + 7 * kDim, sizeof(float) * 2 * kChannels), 0);
}

TEST(Frontend, StaticFrameCounts) {
  FrontendConfig config;
  config.values[3] = 16000;
  config.values[9] = 1;
  config.values[11] = kChannels;
  CFeatureClass fc(config, 16000);
  ASSERT_TRUE(fc.Init());
  const std::vector<int16_t> s(600, 0);
  std::vector<float> out(3 * kDim, 5.0f);
  struct Case {
    int samples, frames, consumed;
  };
  for (const Case& c : {Case{399, 0, 0}, Case{400, 1, 160}, Case{559, 1, 160}, Case{560, 2, 320}}) {
    int frames = -1;
    EXPECT_EQ(fc.ExtractStaticFeatrues(s.data(), c.samples, out.data(), &frames), c.consumed);
    EXPECT_EQ(frames, c.frames);
  }
  EXPECT_EQ(out[0], 0.0f);  // silence: ln(max(0, 1)) = 0
}

TEST(Frontend, DimensionBelowThreeFailsConfigure) {
  FeatureStream stream;
  mirabel_test::StdoutCapture capture;
  EXPECT_EQ(stream.Configure(2), -1);
  EXPECT_EQ(stream.Reset(), -1);
  const std::string out = capture.Finish();
  const char* kInOrder[] = {"Illegal params passed into InitFBank.",
                            "Illegal params passed into CreateVector.",
                            "Fail to get filterbank information in ExtractStaticFeatrues.",
                            "failed to init FeatureClass instance.", "Failed to set buff."};
  size_t pos = 0;
  for (const char* text : kInOrder) {
    const size_t at = out.find(text, pos);
    EXPECT_NE(at, std::string::npos) << text << "\n" << out;
    pos = at == std::string::npos ? pos : at;
  }
  EXPECT_NE(out.find("[..\\..\\asr_decoder\\frontend\\ServerFBANK\\CFeatureClass:"),
            std::string::npos);
}

// A larger dimension after a Reset must not reuse the store sized for the smaller one (an
// overflow), and the features still come out at the new size.
TEST(Frontend, ReconfiguringToALargerDimensionResizesTheStore) {
  const std::vector<int16_t> s = Signal(16000);
  FeatureStream stream;
  ASSERT_EQ(stream.Configure(6), 0);
  ASSERT_EQ(stream.Reset(), 0);
  ASSERT_EQ(stream.Configure(120), 0);
  ASSERT_EQ(stream.Reset(), 0);
  // The store's allocation (frame 0 lies kEdgeFrames vectors into it) holds the
  // whole store at the new size, edges included.
  ASSERT_EQ(stream.vector_size(), 120);
  const float* store = stream.features() - static_cast<size_t>(kEdgeFrames) * 120;
  EXPECT_GE(malloc_usable_size(const_cast<float*>(store)),
            (static_cast<size_t>(kFeatureStoreFrames) + 2 * kEdgeFrames) * 120 * sizeof(float));
  int fresh = 0;
  const float* features = stream.Feed(s.data(), s.size(), &fresh, true);
  ASSERT_GT(fresh, 0);
  ASSERT_NE(features, nullptr);
  // The last value of the last frame lies at the end of the larger vector.
  volatile float last = features[static_cast<size_t>(fresh) * 120 - 1];
  (void)last;
}

// 95 s of audio: the stores fill up, the capacity checks stop the growth and
// the trailing edge copies stay inside the allocation.
TEST(Frontend, FullStoreKeepsEdgeCopiesInside) {
  const std::vector<int16_t> s = Signal(95 * 16000);
  FeatureStream stream;
  ASSERT_EQ(stream.Configure(kDim), 0);
  ASSERT_EQ(stream.Reset(), 0);
  int fresh = 0, total = 0;
  for (size_t pos = 0; pos < s.size(); pos += 8000) {
    stream.Feed(s.data() + pos, 8000, &fresh, pos + 8000 >= s.size());
    total += fresh;
  }
  // The full store was handed over in whole blocks before the last call, so
  // that call brings too few samples and the four held-back frames stay out.
  EXPECT_EQ(total, (kWaveStoreSamples - 400) / 160 + 1 - 4);
  EXPECT_LE(total, kFeatureStoreFrames);
  EXPECT_GT(total, 9000);
}

}  // namespace
}  // namespace mirabel
