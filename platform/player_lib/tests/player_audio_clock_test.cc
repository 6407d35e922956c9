// The sound output's clock, the one the pictures follow while sound plays.
#include <pulse/simple.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/player_lib/audio_output.h"
#include "testing/pulse/pulse_audio_daemon.h"
#include "testing/support/fake_clock.h"
#include "testing/support/wait_until.h"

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

// A sink that starts late: the server holds it suspended while the sound is
// written, so that none of it can reach the sink whatever the machine's load,
// then lets it go. A clock taken from the sound library's own estimate of the
// latency ran on from the first write regardless and told of sound heard
// before any reached the sink; pictures following it ran ahead of the sound.
// While the sink is held the clock stays at the start of the sound; once it
// plays, the sound reaches its monitor, and the clock runs on.
TEST(PlayerAudioClockTest, NeverAheadOfTheSoundReachingTheSink) {
  zarn_testing::PulseAudioDaemon pulse;
  ASSERT_TRUE(pulse.Start()) << pulse.log();
  ASSERT_EQ(pulse.Pactl({"suspend-sink", zarn_testing::kPulseSpeakerSink, "1"}), 0);
  kxplayer::AudioOutput output;
  ASSERT_TRUE(output.Start());
  output.Flush(1);
  constexpr int kPiece = 1024;
  constexpr int16_t kLevel = 8000;
  constexpr double kStartMs = 5000;  // the media time of the first sample
  double media_ms = kStartMs;
  for (int i = 0; i < 3 * kxplayer::kAudioRate / kPiece; ++i) {
    std::vector<int16_t> samples(kPiece * kxplayer::kAudioChannels, kLevel);
    output.Push(std::move(samples), media_ms, 1.0, 1);
    media_ms += kPiece * 1000.0 / kxplayer::kAudioRate;
  }
  // The server has told of sound written: the clock has a reading.
  ASSERT_TRUE(zarn_testing::WaitUntil([&] { return output.ClockMs() >= 0; }));
  // Read for a while with the sink held: nothing has reached it, and the
  // clock stays at the sound's start, the sound not drained.
  const auto held_since = std::chrono::steady_clock::now();
  int64_t worst = 0;
  while (std::chrono::steady_clock::now() - held_since < std::chrono::milliseconds(300)) {
    const kxplayer::SoundClock clock = output.Clock();
    worst = std::max(worst, clock.heard_ms - static_cast<int64_t>(kStartMs));
    EXPECT_FALSE(clock.drained);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::cout << "with the sink held the clock ran ahead of the sound by " << worst << " ms\n";
  EXPECT_LE(worst, 0);

  // Let go, the sink plays the sound (its monitor hears it) and the clock
  // runs on within the sound written.
  pa_sample_spec spec;
  spec.format = PA_SAMPLE_S16LE;
  spec.rate = kxplayer::kAudioRate;
  spec.channels = kxplayer::kAudioChannels;
  int error = 0;
  const std::string monitor = std::string(zarn_testing::kPulseSpeakerSink) + ".monitor";
  pa_simple* record = pa_simple_new(nullptr, "clock-test", PA_STREAM_RECORD, monitor.c_str(),
                                    "monitor", &spec, nullptr, nullptr, &error);
  ASSERT_NE(record, nullptr) << error;
  ASSERT_EQ(pulse.Pactl({"suspend-sink", zarn_testing::kPulseSpeakerSink, "0"}), 0);
  std::vector<int16_t> block(kxplayer::kAudioRate / 100 * kxplayer::kAudioChannels);  // 10 ms
  bool heard = false;
  const auto listening = std::chrono::steady_clock::now();
  while (!heard && std::chrono::steady_clock::now() - listening < std::chrono::seconds(8)) {
    ASSERT_EQ(pa_simple_read(record, block.data(), block.size() * sizeof(int16_t), &error), 0);
    for (size_t i = 0; i < block.size() && !heard; i += kxplayer::kAudioChannels)
      heard = std::abs(block[i]) > kLevel / 2;
  }
  pa_simple_free(record);
  ASSERT_TRUE(heard);
  EXPECT_TRUE(zarn_testing::WaitUntil([&] { return output.ClockMs() > kStartMs + 100; }));
  EXPECT_LE(output.ClockMs(), media_ms);
}

// A sound server that stops answering (stopped, or stuck) holds neither a
// flush nor the output's close: each ends within the bound of a wait for the
// server, and the sound after it is lost, not the player.
TEST(PlayerAudioClockTest, AServerThatNeverAnswersHoldsNeitherAFlushNorTheClose) {
  zarn_testing::PulseAudioDaemon pulse;
  ASSERT_TRUE(pulse.Start()) << pulse.log();
  auto output = std::make_unique<kxplayer::AudioOutput>();
  ASSERT_TRUE(output->Start());
  output->Flush(1);
  constexpr int kPiece = 1024;
  double media_ms = 0;
  for (int i = 0; i < 2 * kxplayer::kAudioRate / kPiece; ++i) {
    output->Push(std::vector<int16_t>(kPiece * kxplayer::kAudioChannels, 100), media_ms, 1.0, 1);
    media_ms += kPiece * 1000.0 / kxplayer::kAudioRate;
  }
  ASSERT_TRUE(zarn_testing::WaitUntil([&] { return output->ClockMs() >= 0; }));
  std::future<void> flushed;
  std::future<void> closed;
  ASSERT_EQ(kill(pulse.pid(), SIGSTOP), 0);
  // Whatever happens below, the daemon goes on before the waits above end,
  // so that a wait without a bound fails the test instead of holding it.
  struct Resume {
    pid_t pid;
    ~Resume() { kill(pid, SIGCONT); }
  } resume{pulse.pid()};
  // Longer than the bound of one wait for the server, far shorter than
  // forever.
  const auto kBound = std::chrono::seconds(15);
  flushed = std::async(std::launch::async, [&] { output->Flush(2); });
  ASSERT_EQ(flushed.wait_for(kBound), std::future_status::ready) << "the flush waits on";
  closed = std::async(std::launch::async, [&] { output.reset(); });
  ASSERT_EQ(closed.wait_for(kBound), std::future_status::ready) << "the close waits on";
}

// A sound that ends: once the server has played all of it, the clock says
// the sound drained, and not before.
TEST(PlayerAudioClockTest, DrainedOnceAllWrittenIsHeard) {
  kxplayer::SoundReading reading;
  reading.written_start_ms = 1000;
  reading.written_end_ms = 1500;
  reading.latency_ms = 300;
  reading.read_at_ms = 100;
  struct Case {
    const char* name;
    bool playing;
    double now_ms;
    bool drained;
  };
  const Case kCases[] = {
      {"still to be heard", true, 399, false},
      {"all heard", true, 400, true},
      {"held by the server", false, 5000, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    kxplayer::SoundReading r = reading;
    r.playing = c.playing;
    EXPECT_EQ(kxplayer::HeardAllWritten(r, c.now_ms), c.drained);
  }
  EXPECT_FALSE(kxplayer::HeardAllWritten(kxplayer::SoundReading(), 1e9));
}

}  // namespace
}  // namespace kxplayer_test
