// The sound output's clock, the one the pictures follow while sound plays:
// it runs on with the wall clock between the writes to the server, which
// takes sound in bursts tens of milliseconds apart. A clock read only at the
// writes stood still between them, and pictures paced by it came in bursts.
#include <chrono>
#include <cstdint>
#include <iostream>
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
  // Three seconds of a quiet tone, in pieces as a decoder gives them.
  constexpr int kPiece = 1024;
  double media_ms = 0;
  for (int i = 0; i < 3 * kxplayer::kAudioRate / kPiece; ++i) {
    std::vector<int16_t> samples(kPiece * kxplayer::kAudioChannels, 100);
    output.Push(std::move(samples), media_ms, 1.0, 1);
    media_ms += kPiece * 1000.0 / kxplayer::kAudioRate;
  }
  // Wait (bounded) until the sound is heard.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (output.ClockMs() < 200 && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_GE(output.ClockMs(), 200);
  // Readings at least 10 ms apart: the clock has moved between nearly all of
  // them (a loaded machine only spaces the readings further apart).
  int pairs = 0;
  int moved = 0;
  auto last_at = std::chrono::steady_clock::now();
  int64_t last = output.ClockMs();
  while (pairs < 100 && output.ClockMs() < 2500) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto now = std::chrono::steady_clock::now();
    const int64_t clock = output.ClockMs();
    if (now - last_at >= std::chrono::milliseconds(10)) {
      ++pairs;
      moved += clock > last;
    }
    last = clock;
    last_at = now;
  }
  std::cout << "the clock moved between " << moved << " of " << pairs << " readings\n";
  ASSERT_GE(pairs, 50);
  EXPECT_GE(moved, pairs * 9 / 10);
}

}  // namespace
}  // namespace kxplayer_test
