// The sound output's clock, the one the pictures follow while sound plays:
// it runs on with the wall clock between the writes to the server, which
// takes sound in bursts tens of milliseconds apart. A clock read only at the
// writes stood still between them, and pictures paced by it came in bursts.
// Nor does it run ahead of the sound that reaches the sink.
#include <pulse/simple.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/player_lib/audio_output.h"
#include "testing/pulse/pulse_audio_daemon.h"

namespace kxplayer_test {
namespace {

TEST(PlayerAudioClockTest, RunsOnBetweenWrites) {
  zarn_testing::PulseAudioDaemon pulse;
  ASSERT_TRUE(pulse.Start()) << pulse.log();
  kxplayer::AudioOutput output;
  ASSERT_TRUE(output.Start());
  output.Flush(1);
  // Five seconds of a quiet tone, in pieces as a decoder gives them, from a
  // second into the media (as after a seek). The output keeps four seconds
  // queued, so a writer that starts late drops the oldest and its sound
  // starts later still.
  constexpr int kPiece = 1024;
  constexpr double kFirstMs = 1000;
  double media_ms = kFirstMs;
  for (int i = 0; i < 5 * kxplayer::kAudioRate / kPiece; ++i) {
    std::vector<int16_t> samples(kPiece * kxplayer::kAudioChannels, 100);
    output.Push(std::move(samples), media_ms, 1.0, 1);
    media_ms += kPiece * 1000.0 / kxplayer::kAudioRate;
  }
  // Wait (bounded) until the sound is heard: the clock has moved on from
  // where the sound starts. Until then it holds there, for a second or two
  // when the test's sink starts late, so a clock past a fixed time tells
  // nothing.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int64_t start = output.ClockMs();
  while (std::chrono::steady_clock::now() < limit) {
    if (start < 0)
      start = output.ClockMs();
    else if (output.ClockMs() >= start + 200)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_GE(start, kFirstMs);
  ASSERT_GE(output.ClockMs(), start + 200);
  // Pairs of readings 10 to 20 ms apart. The writes come in bursts about
  // 60 ms apart, so a clock read only at the writes moves between at most
  // one such pair in three (about one in six here). Readings spaced further
  // apart by a loaded machine would span a burst whatever the clock does, so
  // they are not counted. A sound server starved of the processor really
  // stops the sound for a while (up to 150 ms was seen under the stress
  // run), and then the clock rightly stands still: hence half, not all.
  int pairs = 0;
  int moved = 0;
  auto last_at = std::chrono::steady_clock::now();
  int64_t last = output.ClockMs();
  while (pairs < 100 && output.ClockMs() < start + 3500) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto now = std::chrono::steady_clock::now();
    const int64_t clock = output.ClockMs();
    if (now - last_at < std::chrono::milliseconds(20)) {
      ++pairs;
      moved += clock > last;
    }
    last = clock;
    last_at = now;
  }
  std::cout << "the clock moved between " << moved << " of " << pairs
            << " readings 10 to 20 ms apart\n";
  ASSERT_GE(pairs, 50);
  EXPECT_GE(moved, pairs / 2);
}

// The test's sink starts a new stream late: it first sleeps out the long
// block it rendered while idle (over a second), and the server says so. A
// clock taken from the sound library's own estimate of the latency ran on
// from the first write regardless and told of sound heard before any reached
// the sink; pictures following it ran ahead of the sound. What reaches the
// sink is read from its monitor: a read that waits long for data shows that
// the sink rendered nothing meanwhile, so the clock read before it can be at
// most as far as the sound that read brings.
TEST(PlayerAudioClockTest, NeverAheadOfTheSoundReachingTheSink) {
  zarn_testing::PulseAudioDaemon pulse;
  ASSERT_TRUE(pulse.Start()) << pulse.log();
  kxplayer::AudioOutput output;
  ASSERT_TRUE(output.Start());
  output.Flush(1);
  constexpr int kPiece = 1024;
  constexpr int16_t kLevel = 8000;
  pa_sample_spec spec;
  spec.format = PA_SAMPLE_S16LE;
  spec.rate = kxplayer::kAudioRate;
  spec.channels = kxplayer::kAudioChannels;
  int error = 0;
  const std::string monitor = std::string(zarn_testing::kPulseSpeakerSink) + ".monitor";
  pa_simple* record = pa_simple_new(nullptr, "clock-test", PA_STREAM_RECORD, monitor.c_str(),
                                    "monitor", &spec, nullptr, nullptr, &error);
  ASSERT_NE(record, nullptr) << error;
  // The monitor listens before the first sound is pushed, so that the late
  // sink's start cannot pass unseen however slowly this test runs.
  double media_ms = 0;
  for (int i = 0; i < 3 * kxplayer::kAudioRate / kPiece; ++i) {
    std::vector<int16_t> samples(kPiece * kxplayer::kAudioChannels, kLevel);
    output.Push(std::move(samples), media_ms, 1.0, 1);
    media_ms += kPiece * 1000.0 / kxplayer::kAudioRate;
  }
  const auto started = std::chrono::steady_clock::now();
  std::vector<int16_t> block(kxplayer::kAudioRate / 100 * kxplayer::kAudioChannels);  // 10 ms
  double sound_ms = 0;  // of the pushed sound, read from the monitor
  int checks = 0;
  double worst_ms = -1e9;
  // Up to the first sound: once the sink renders, the monitor's reads no
  // longer tell what it has rendered but not yet handed on.
  while (sound_ms == 0 && std::chrono::steady_clock::now() - started < std::chrono::seconds(8)) {
    const int64_t clock = output.ClockMs();
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_EQ(pa_simple_read(record, block.data(), block.size() * sizeof(int16_t), &error), 0);
    const bool waited_long =
        std::chrono::steady_clock::now() - asked > std::chrono::milliseconds(100);
    for (size_t i = 0; i < block.size(); i += kxplayer::kAudioChannels)
      sound_ms += std::abs(block[i]) > kLevel / 2 ? 1000.0 / kxplayer::kAudioRate : 0.0;
    if (waited_long && clock >= 0) {
      ++checks;
      worst_ms = std::max(worst_ms, static_cast<double>(clock) - sound_ms);
    }
  }
  pa_simple_free(record);
  std::cout << "the clock ran ahead of the sound reaching the sink by at most " << worst_ms
            << " ms\n";
  ASSERT_GT(sound_ms, 0);
  // The sink's idle block may end just as the stream starts: then it renders
  // at once and this run has no moment in which the sink had played nothing.
  if (checks == 0)
    GTEST_SKIP() << "the sink started at once: nothing to compare the clock with in this run";
  // A few milliseconds for the server's rounding.
  EXPECT_LE(worst_ms, 20.0);
}

}  // namespace
}  // namespace kxplayer_test
