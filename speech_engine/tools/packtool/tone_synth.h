// Writes test recordings: 16-bit 16 kHz mono sequences of pure tones (one per
// phone of the toy pack) and silences, with a seeded noise floor.
#ifndef SPEECH_ENGINE_TOOLS_PACKTOOL_TONE_SYNTH_H_
#define SPEECH_ENGINE_TOOLS_PACKTOOL_TONE_SYNTH_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/wav_file.h"

namespace packtool {

constexpr int kSampleRate = 16000;

struct ToneSegment {
  double frequency = 0.0;  // 0: silence
  double seconds = 0.0;
  double amplitude = 0.0;  // peak, in sample units
};

// The segments in order, plus uniform noise of noise_amplitude everywhere.
// Tones fade in and out over 2 ms.
std::vector<int16_t> SynthesiseTones(const std::vector<ToneSegment>& segments,
                                     double noise_amplitude,
                                     uint32_t seed);

// The tree's one WAV reader and writer, under the names the pack tool's users
// know.
using platform::base::ReadWav;
using platform::base::WriteWav;

}  // namespace packtool

#endif  // SPEECH_ENGINE_TOOLS_PACKTOOL_TONE_SYNTH_H_
