/*
 * Renders tone and silence segments one after another into 16-bit samples, adding noise from one
 * seeded generator that runs on across segments.
 */
#include "tools/packtool/tone_synth.h"
#include "tools/packtool/put_bytes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

namespace packtool {
namespace {}  // namespace

std::vector<int16_t> SynthesiseTones(const std::vector<ToneSegment>& segments,
                                     double noise_amplitude,
                                     uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> noise(-noise_amplitude, noise_amplitude);
  std::vector<int16_t> out;
  const double fade = 0.002 * kSampleRate;
  for (const ToneSegment& s : segments) {
    const long n = std::lround(s.seconds * kSampleRate);
    for (long i = 0; i < n; ++i) {
      double v = 0.0;
      if (s.frequency > 0.0) {
        // The fade spans 32 samples: gain is 0 at the first and last sample, 0.5 at sample 16 and
        // 1 from sample 32. A segment too short for both ramps never reaches full amplitude.
        const double gain = std::min(1.0, std::min(i / fade, (n - 1 - i) / fade));
        v = s.amplitude * gain * std::sin(2 * M_PI * s.frequency * i / kSampleRate);
      }
      if (noise_amplitude > 0.0)
        v += noise(rng);
      out.push_back(static_cast<int16_t>(std::lround(std::max(-32768.0, std::min(32767.0, v)))));
    }
  }
  return out;
}

}  // namespace packtool
