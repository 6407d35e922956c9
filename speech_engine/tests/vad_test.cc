#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <string>
#include <vector>

#include "base/engine_log.h"
#include "test_util.h"
#include "tools/packtool/tone_synth.h"
#include "vad/basic_op.h"
#include "vad/vad_channel.h"
#include "vad/vad_fft.h"

namespace mirabel {
namespace {

using namespace fixed;  // NOLINT

TEST(BasicOp, Operators) {
  struct Case {
    const char* what;
    int64_t got, want;
  };
  const Case kCases[] = {
      {"add sat", add(32000, 1000), 32767},
      {"add neg sat", add(-32000, -1000), -32768},
      {"sub sat", sub(-32768, 1), -32768},
      {"abs min", abs_s(-32768), 32767},
      {"negate min", negate(-32768), 32767},
      {"shl sat", shl(0x4000, 1), 32767},
      {"shl neg", shl(-0x4001, 1), -32768},
      {"shl by negative is shr", shl(64, -3), 8},
      {"shr sign", shr(-1, 5), -1},
      {"shr big", shr(-5, 20), -1},
      {"mult", mult(16384, 16384), 8192},
      {"mult min", mult(-32768, -32768), 32767},
      {"L_mult", L_mult(3, 4), 24},
      {"L_mult min", L_mult(-32768, -32768), kMax32},
      {"L_add sat", L_add(kMax32, 1), kMax32},
      {"L_sub sat", L_sub(kMin32, 1), kMin32},
      {"L_shl sat", L_shl(0x40000000, 1), kMax32},
      {"L_shl neg sat", L_shl(-0x40000001, 1), kMin32},
      {"L_shr", L_shr(-8, 2), -2},
      {"norm_s 1", norm_s(1), 14},
      {"norm_s 0x4000", norm_s(0x4000), 0},
      {"norm_s -1", norm_s(-1), 15},
      {"norm_s min", norm_s(-32768), 0},
      {"norm_s 0", norm_s(0), 0},
      {"norm_l 1", norm_l(1), 30},
      {"norm_l -1", norm_l(-1), 31},
      {"norm_l min", norm_l(kMin32), 0},
      {"extract_h", extract_h(0x12345678), 0x1234},
      {"extract_l", extract_l(0x12345678), 0x5678},
      {"L_deposit_h", L_deposit_h(-2), static_cast<int32_t>(0xfffe0000u)},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(BasicOp, Log2TableAndFunction) {
  const Word16* t = Log2Table();
  EXPECT_EQ(t[0], 0);
  EXPECT_EQ(t[1], 1455);
  EXPECT_EQ(t[2], 2866);
  EXPECT_EQ(t[16], 19168);  // log2(1.5) x 32768 = 19168.0
  EXPECT_EQ(t[32], 32767);
  for (int i = 1; i < 32; ++i)
    EXPECT_EQ(t[i], std::lround(std::log2(1.0 + i / 32.0) * 32768.0)) << i;
  std::mt19937 rng(5);
  std::uniform_int_distribution<int32_t> value(1, kMax32);
  for (int i = 0; i < 2000; ++i) {
    const int32_t x = value(rng);
    Word16 e, f;
    Log2(x, &e, &f);
    EXPECT_NEAR(e + f / 32768.0, std::log2(static_cast<double>(x)), 2e-4) << x;
  }
  Word16 e = 9, f = 9;
  Log2(0, &e, &f);
  EXPECT_EQ(e, 0);
  EXPECT_EQ(f, 0);
  Log2(-5, &e, &f);
  EXPECT_EQ(e, 0);
}

TEST(VadSpectrum, TrigTables) {
  const int16_t* c = VadCosTable();
  const int16_t* s = VadSinTable();
  EXPECT_EQ(c[0], 32767);
  EXPECT_EQ(s[0], 0);
  EXPECT_EQ(s[32], 32766);
  EXPECT_EQ(c[64], -32766);
  EXPECT_EQ(c[32], 0);
  EXPECT_EQ(s[64], 0);
  EXPECT_EQ(c[16], 23169);  // 32767 cos(pi/4) = 23169.77 truncated
  EXPECT_EQ(VadSplitCosTable()[0], 32767);
  EXPECT_EQ(VadSplitSinTable()[1], 804);  // 32767 sin(pi/128) = 804.2
  for (int k = 1; k < 64; ++k) {
    EXPECT_EQ(VadSplitCosTable()[k], static_cast<int>(32767 * std::cos(k * M_PI / 128))) << k;
  }
}

// The complex FFT halves at every stage: its output is the transform with
// W = e^(+i 2 pi m / L) divided by 128.
TEST(VadSpectrum, ComplexFftMatchesDoubleReference) {
  std::mt19937 rng(9);
  std::uniform_int_distribution<int> value(-12000, 12000);
  for (int round = 0; round < 20; ++round) {
    int16_t data[256];
    for (int16_t& v : data)
      v = static_cast<int16_t>(value(rng));
    std::vector<std::complex<double>> ref(128);
    for (int k = 0; k < 128; ++k) {
      for (int n = 0; n < 128; ++n)
        ref[k] += std::complex<double>(data[2 * n], data[2 * n + 1]) *
                  std::polar(1.0, 2 * M_PI * k * n / 128);
      ref[k] /= 128.0;
    }
    VadComplexFft(data);
    for (int k = 0; k < 128; ++k) {
      EXPECT_NEAR(data[2 * k], ref[k].real(), 8) << k;
      EXPECT_NEAR(data[2 * k + 1], ref[k].imag(), 8) << k;
    }
  }
}

TEST(VadSpectrum, ToneEnergyLandsInItsBandAndScalesWithLevel) {
  // Band edges in bins of 31.25 Hz: [6,13), [13,23), [23,35), [35,51),
  // [51,71), [71,96), [96,127).
  const double kTones[] = {300, 560, 900, 1300, 1900, 2600, 3500};
  for (int band = 0; band < kVadBands; ++band) {
    int16_t frame[200], louder[200];
    for (int i = 0; i < 200; ++i) {
      frame[i] = static_cast<int16_t>(2000 * std::sin(2 * M_PI * kTones[band] * i / 8000));
      louder[i] = static_cast<int16_t>(4000 * std::sin(2 * M_PI * kTones[band] * i / 8000));
    }
    int16_t e[kVadBands], e2[kVadBands];
    VadBandEnergies(frame, e);
    VadBandEnergies(louder, e2);
    for (int b = 0; b < kVadBands; ++b) {
      if (b != band) {
        EXPECT_LT(e[b] + 128 * 3, e[band]) << band << " " << b;
      }
    }
    // Twice the amplitude: 4 times the energy, 2 in log2, 256 in Q7.
    EXPECT_NEAR(e2[band] - e[band], 256, 6) << band;
  }
}

std::vector<int16_t> Tones(const std::vector<packtool::ToneSegment>& segments, double noise = 60) {
  return packtool::SynthesiseTones(segments, noise, 42);
}

struct Outcome {
  int code = 0;
  long code_at_sample = -1;  // end of the call that first gave a non-zero code
  int start = 0, end = 0;
};

Outcome Feed(VADChannel& vad, const std::vector<int16_t>& s, int piece = 8000) {
  Outcome out;
  for (size_t pos = 0; pos < s.size(); pos += piece) {
    const int n = static_cast<int>(std::min<size_t>(piece, s.size() - pos));
    const bool last = pos + n == s.size();
    const int code = vad.Detect(s.data() + pos, n, last);
    if (code != 0 && out.code_at_sample < 0) {
      out.code = code;
      out.code_at_sample = static_cast<long>(pos + n);
    }
  }
  out.start = vad.start() < 0 ? -1 : vad.start() * 160;
  out.end = vad.end() < 0 ? -1 : vad.end() * 160;
  return out;
}

TEST(VadChannel, FreshChannelProcessesNothing) {
  VADChannel vad;
  const std::vector<int16_t> s = Tones({{1000, 1.0, 8000}});
  EXPECT_EQ(vad.Detect(s.data(), 8000, false), 0);
  EXPECT_EQ(vad.Detect(s.data(), 0, false), -1);
  EXPECT_EQ(vad.Detect(s.data() + 8000, 8000, true), 1);
  EXPECT_EQ(vad.start(), -1);
  EXPECT_EQ(vad.frame_index(), 0);
}

TEST(VadChannel, SilenceTimesOutAfterFrame630) {
  VADChannel vad;
  vad.Reset();
  const std::vector<int16_t> s = Tones({{0, 12.0, 0}});
  const Outcome o = Feed(vad, s, 1600);
  EXPECT_EQ(o.code, -4);
  // Frame 631 ends at 8 kHz sample 631 * 128 + 200, i.e. 16 kHz sample 161936.
  EXPECT_GE(o.code_at_sample, 161936);
  EXPECT_LT(o.code_at_sample, 161936 + 1600);
  EXPECT_EQ(vad.start(), -2);
  EXPECT_EQ(vad.end(), -2);
  // Sticky: the same code without looking at the samples.
  EXPECT_EQ(vad.Detect(s.data(), 1600, false), -4);
  vad.Reset();
  EXPECT_EQ(vad.result_code(), 0);
  EXPECT_EQ(vad.start(), -1);
}

TEST(VadChannel, NoDecisionBeforeFrame12) {
  VADChannel vad;
  vad.Reset();
  // Loud from the first sample: the loud start begins speech at frame 0, but
  // only once the 12th analysed frame is reached.
  const std::vector<int16_t> s = Tones({{700, 2.0, 12000}});
  const int samples_to_frame_11 = (11 * 128 + 200) * 2;
  EXPECT_EQ(vad.Detect(s.data(), samples_to_frame_11, false), 0);
  EXPECT_EQ(vad.state(), VADChannel::kWaiting);
  EXPECT_EQ(vad.Detect(s.data() + samples_to_frame_11, 256, false), 0);
  EXPECT_EQ(vad.state(), VADChannel::kInSpeech);
  EXPECT_EQ(vad.start_frame(), 0);
  EXPECT_EQ(vad.start(), 0);
}

// Tone bursts between silences: start and end frames near the burst edges.
TEST(VadChannel, BurstEdges) {
  struct Case {
    double lead, burst, tail;
    double amplitude;
  };
  const Case kCases[] = {{1.0, 1.5, 1.5, 6000}, {2.0, 0.6, 1.5, 3000}, {0.5, 3.0, 2.0, 10000}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.lead);
    VADChannel vad;
    vad.Reset();
    const std::vector<int16_t> s = Tones({{0, c.lead, 0},
                                          {440, c.burst / 2, c.amplitude},
                                          {1200, c.burst / 2, c.amplitude},
                                          {0, c.tail, 0}});
    const Outcome o = Feed(vad, s);
    EXPECT_EQ(o.code, 1);
    const double start = o.start / 16000.0, end = o.end / 16000.0;
    // Start: backed off by 11 frames of 16 ms; end: 48 frames after the
    // deciding one, i.e. about 3 frames (plus the analysis lag) past the edge.
    EXPECT_NEAR(start, c.lead - 0.15, 0.1);
    EXPECT_NEAR(end, c.lead + c.burst + 0.08, 0.1);
  }
}

TEST(VadChannel, LastFlagInSpeechEndsAtCurrentFrame) {
  VADChannel vad;
  vad.Reset();
  const std::vector<int16_t> s = Tones({{0, 1.0, 0}, {500, 1.0, 8000}});
  SetEngineLogLevel(1);
  mirabel_test::StdoutCapture capture;
  const Outcome o = Feed(vad, s);
  const std::string printed = capture.Finish();
  SetEngineLogLevel(0);
  // One line when the start appears, one when the end does.
  EXPECT_NE(printed.find("VOVU: vad-st:" + std::to_string(vad.start()) + ",vad-ed:-1\n"),
            std::string::npos);
  EXPECT_NE(printed.find(",vad-ed:" + std::to_string(vad.end()) + "\n"), std::string::npos);
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(vad.end_frame(), vad.frame_index());
  EXPECT_EQ(vad.end(), vad.frame_index() * 128 / 80);
}

TEST(VadChannel, TooLongSpeech) {
  struct Case {
    int param;
    float seconds;
    int code;
  };
  // Id 5 sets both the duration (result 3) and the span; a span alone (via
  // the durations) cuts quiet speech with result 2.
  for (const Case& c : {Case{5, 2.0f, 3}}) {
    VADChannel vad;
    vad.SetParam(c.param, c.seconds);
    vad.Reset();
    const Outcome o = Feed(vad, Tones({{0, 1.0, 0}, {600, 6.0, 8000}, {0, 1.0, 0}}));
    EXPECT_EQ(o.code, c.code);
  }
  VADChannel vad;
  vad.SetDurations(60.0f, 1.0f, 0.8f);
  vad.Reset();
  // Quiet speech (smoothed level below 1600) gets no grace.
  const Outcome o = Feed(vad, Tones({{0, 1.0, 0}, {600, 6.0, 1500}, {0, 1.0, 0}}));
  EXPECT_EQ(o.code, 2);
  EXPECT_NEAR(vad.end_frame() - vad.start_frame(), 62 + 30, 3);
}

// Very long limits: the 9200-entry level history ends the utterance instead
// of being written past.
TEST(VadChannel, LevelHistoryEndsTheUtterance) {
  {
    VADChannel vad;
    vad.SetDurations(1000.0f, 1000.0f, 0.8f);
    vad.Reset();
    const Outcome o = Feed(vad, Tones({{0, 1.0, 0}, {600, 150.0, 8000}}, 60), 16000);
    EXPECT_EQ(o.code, 3);
    EXPECT_EQ(vad.frame_index(), kVadHistory);
  }
  {
    VADChannel vad;
    vad.SetParam(6, 0.0f);  // no limit on the wait
    vad.Reset();
    const Outcome o = Feed(vad, Tones({{0, 150.0, 0}}, 60), 16000);
    EXPECT_EQ(o.code, -4);
    EXPECT_EQ(vad.frame_index(), kVadHistory);
  }
}

TEST(VadChannel, LongCallsArePiecedAndPieceSizeDoesNotMatter) {
  const std::vector<int16_t> s = Tones({{0, 1.0, 0}, {440, 1.0, 6000}, {0, 2.0, 0}});
  VADChannel a, b;
  a.Reset();
  b.Reset();
  const Outcome one = Feed(a, s, 20000);
  const Outcome other = Feed(b, s, 2000);
  EXPECT_EQ(one.code, 1);
  EXPECT_EQ(one.start, other.start);
  EXPECT_EQ(one.end, other.end);
}

// A spoken recording, padded with silence: the VAD brackets the speech.
TEST(VadChannel, SpokenRecordingIsBracketed) {
  mirabel_test::TempDir dir;
  const std::string raw = dir.File("raw.wav"), padded = dir.File("padded.wav");
  const std::string cmd = "espeak-ng -w '" + raw +
                          "' 'the quick brown fox jumps over the lazy dog' && sox '" + raw +
                          "' -r 16000 -c 1 -b 16 '" + padded + "' pad 1.5 2.0";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << "espeak-ng and sox are needed (install-deps.sh)";
  std::vector<int16_t> s;
  int rate = 0, channels = 0;
  ASSERT_TRUE(packtool::ReadWav(padded, &s, &rate, &channels));
  ASSERT_EQ(rate, 16000);
  ASSERT_EQ(channels, 1);
  // Where the speech really is: the first and last 10 ms with a mean level
  // above 300.
  long first = -1, last = -1;
  for (size_t i = 0; i + 160 <= s.size(); i += 160) {
    long sum = 0;
    for (size_t j = i; j < i + 160; ++j)
      sum += std::abs(s[j]);
    if (sum / 160 > 300) {
      if (first < 0)
        first = static_cast<long>(i);
      last = static_cast<long>(i + 160);
    }
  }
  ASSERT_GT(first, 0);
  // Light noise so that the padding is not digital silence.
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> noise(-40, 40);
  for (int16_t& v : s)
    v = static_cast<int16_t>(std::max(-32768, std::min(32767, v + noise(rng))));
  VADChannel vad;
  vad.Reset();
  const Outcome o = Feed(vad, s);
  EXPECT_EQ(o.code, 1);
  // Within 0.3 s of the speech edges; pauses inside the sentence are short
  // of the 0.8 s end silence.
  EXPECT_NEAR(o.start / 16000.0, first / 16000.0, 0.3);
  EXPECT_NEAR(o.end / 16000.0, last / 16000.0, 0.3);
}

// A burst whose edges fall on frame boundaries, so the frames a test expects follow from the
// framing alone. The detector keeps every second sample and frames them 200 long every 128: frame
// k covers kept samples [128 k, 128 k + 200). A burst over kept samples [128 a + 200, 128 b) is
// absent from frame a, fills 128 samples of frame a + 1 (its first speech frame) and of frame
// b - 1 (its last), and is absent from frame b.
struct AlignedBurst {
  int a = 100;
  int b = 250;
  double amplitude = 6000;
  double quiet_amplitude = 0;  // a second, quieter stretch right after the burst, when set
  int quiet_until = 0;         // ... up to kept sample 128 quiet_until
  int total_frames = 420;

  int FirstSpeechFrame() const { return a + 1; }
  int LastSpeechFrame() const { return b - 1; }
  // A band's level is the 6th smallest of its last 11 frame energies (a running median), so the
  // speech decision rises on the 6th speech frame and falls on the 6th silent one.
  int FirstSpeechDecision() const { return FirstSpeechFrame() + 5; }
  int FirstSilenceDecision() const { return LastSpeechFrame() + 6; }
  std::vector<int16_t> Samples() const {
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> noise(-30, 30);
    std::vector<int16_t> s(static_cast<size_t>(total_frames) * 128 * 2);
    for (size_t i = 0; i < s.size(); ++i) {
      const long kept = static_cast<long>(i / 2);
      double v = noise(rng);
      if (kept >= 128L * a + 200 && kept < 128L * b)
        v += amplitude * std::sin(2 * M_PI * 440 * i / 16000.0);
      else if (quiet_amplitude > 0 && kept >= 128L * b && kept < 128L * quiet_until)
        v += quiet_amplitude * std::sin(2 * M_PI * 700 * i / 16000.0);
      s[i] = static_cast<int16_t>(std::lround(v));
    }
    return s;
  }
};

// Start: 5 frames before the first speech decision t, backed off by 6 more (t - 11). End: the
// 51st silent decision ends the speech (silence run above 50), and the end is that frame - 48.
TEST(VadChannel, ExactStartAndEndFrames) {
  const AlignedBurst burst;
  VADChannel vad;
  vad.Reset();
  const Outcome o = Feed(vad, burst.Samples(), 256);
  EXPECT_EQ(o.code, 1);
  const int decision = burst.FirstSilenceDecision() + 50;
  EXPECT_EQ(vad.start_frame(), burst.FirstSpeechDecision() - 11);
  EXPECT_EQ(vad.frame_index(), decision + 1);  // nothing is analysed after the deciding frame
  EXPECT_EQ(vad.end_frame(), decision - 48);
  EXPECT_EQ(vad.start(), vad.start_frame() * 128 / 80);
  EXPECT_EQ(vad.end(), vad.end_frame() * 128 / 80);
}

// Ids 0-4 of SetParam as SetVADParam passes them: start back-off and end extension in frames,
// the distance threshold, the energy gate, and the end silence in seconds.
TEST(VadChannel, ParamIdsZeroToFour) {
  const AlignedBurst burst;
  const std::vector<int16_t> samples = burst.Samples();
  const int t = burst.FirstSpeechDecision();
  const int quiet = burst.FirstSilenceDecision();
  struct Case {
    const char* what;
    int id;
    float value;
    int start_frame;  // -1: no speech found
    int decision;
    int end_frame;
  };
  const Case kCases[] = {
      // The end is min(decision, extension + decision - end silence - 5).
      {"back-off 3", 0, 3.0f, t - 8, quiet + 50, quiet + 50 - 48},
      {"back-off 0", 0, 0.0f, t - 5, quiet + 50, quiet + 50 - 48},
      {"end extension 20", 1, 20.0f, t - 11, quiet + 50, quiet + 50 - 35},
      {"threshold above any distance", 2, 30000.0f, -1, -1, -1},
      // Under the gate, the silence after the burst counts from its first frame b: its level
      // drops at once, before the median-lagged decision does.
      {"gate below the burst", 3, 1000.0f, t - 11, burst.b + 50, burst.b + 50 - 48},
      {"gate above the burst", 3, 8000.0f, -1, -1, -1},
      {"end silence 0.5 s (31 frames)", 4, 0.5f, t - 11, quiet + 31, quiet + 31 - 29},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    VADChannel vad;
    vad.SetParam(c.id, c.value);
    vad.Reset();
    const Outcome o = Feed(vad, samples, 256);
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(vad.start_frame(), c.start_frame);
    EXPECT_EQ(vad.end_frame(), c.end_frame);
    if (c.decision >= 0) {
      EXPECT_EQ(vad.frame_index(), c.decision + 1);
    } else {
      EXPECT_EQ(vad.frame_index(), burst.total_frames - 1);  // ran to the last call
    }
  }
}

// Inside speech, frames whose smoothed level stays under the gate end the utterance like silence
// does, even where their spectrum still counts as speech.
TEST(VadChannel, EnergyGateEndsSpeechThatTurnsQuiet) {
  AlignedBurst burst;
  burst.quiet_amplitude = 400;  // a mean level near 255: below a gate of 1000
  burst.quiet_until = 400;
  const std::vector<int16_t> samples = burst.Samples();
  {
    VADChannel vad;  // no gate: the quiet stretch is speech until it ends
    vad.Reset();
    Feed(vad, samples, 256);
    EXPECT_GT(vad.end_frame(), burst.quiet_until - 1);
  }
  VADChannel gated;
  gated.SetParam(3, 1000.0f);
  gated.Reset();
  Feed(gated, samples, 256);
  EXPECT_EQ(gated.start_frame(), burst.FirstSpeechDecision() - 11);
  // The run of low frames starts at frame b (the first without the loud burst, whose smoothed
  // level has dropped under 1000) and decides at its 51st frame.
  EXPECT_EQ(gated.frame_index(), burst.b + 50 + 1);
  EXPECT_EQ(gated.end_frame(), burst.b + 50 - 48);
}

}  // namespace
}  // namespace mirabel
