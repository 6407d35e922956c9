// The sound output's clock, the one the pictures follow while sound plays.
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
#include "testing/support/fake_clock.h"

namespace kxplayer_test {
namespace {

// The clock runs on with the steady clock between the server's readings,
// which come with the writes to the server, in bursts tens of milliseconds
// apart: a clock read only at the writes stood still between them, and
// pictures paced by it came in bursts. It never runs past the sound written,
// never before its start, and holds while the server does not play. Driven
// by a test clock, so that each case is the same every run.
TEST(PlayerAudioClockTest, RunsOnBetweenReadingsWithinTheSoundWritten) {
  kxplayer::SoundReading reading;
  reading.written_start_ms = 1000;
  reading.written_end_ms = 1500;  // written so far
  reading.latency_ms = 300;       // of it not heard yet when read
  reading.playing = true;
  struct Case {
    const char* name;
    bool playing;
    double media_per_ms;
    int64_t after_ms;  // since the reading
    int64_t heard;
  };
  const Case kCases[] = {
      {"at the reading", true, 1.0, 0, 1200},
      {"between readings", true, 1.0, 10, 1210},
      {"later between readings", true, 1.0, 45, 1245},
      {"never past the sound written", true, 1.0, 900, 1500},
      {"at twice the speed", true, 2.0, 200, 1300},
      {"server not playing", false, 1.0, 45, 1200},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    zarn_testing::FakeClock clock;
    clock.Advance(5000);
    kxplayer::SoundReading r = reading;
    r.playing = c.playing;
    r.media_per_ms = c.media_per_ms;
    r.read_at_ms = static_cast<double>(clock.SteadyMs());
    clock.Advance(c.after_ms);
    EXPECT_EQ(kxplayer::HeardMs(r, static_cast<double>(clock.SteadyMs())), c.heard);
  }
  // A sink that starts late: what was written is all still to be heard, so
  // the clock holds at the start of the sound.
  kxplayer::SoundReading late = reading;
  late.latency_ms = 2000;
  EXPECT_EQ(kxplayer::HeardMs(late, 10), 1000);
  // Nothing written since a flush.
  EXPECT_EQ(kxplayer::HeardMs(kxplayer::SoundReading(), 0), -1);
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
