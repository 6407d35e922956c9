// The player's sound reaches a PulseAudio sink (a private daemon's null sink,
// recorded through its monitor) at the volume the caller set, and the
// pictures keep coming at the sound's pace.
#include <pulse/simple.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/player_lib/kxplayer.h"
#include "platform/player_lib/kxplayer_script.h"
#include "platform/player_lib/tests/player_recorder.h"
#include "testing/http/http_test_server.h"
#include "testing/media/encoded_media.h"
#include "testing/pulse/pulse_audio_daemon.h"

namespace kxplayer_test {
namespace {

constexpr int kFile = 9;

// Under a sanitizer the player cannot keep the media's pace at speed 2, so
// pictures come late there; only their never coming early is checked.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool kKeepsPace = false;
#else
constexpr bool kKeepsPace = true;
#endif

// What a recording of the sink's monitor heard.
struct Heard {
  int loudest = -1;       // the loudest sample; -1 when nothing was recorded
  double frequency = 0;   // of the tone, in the parts that were not silent
};

// Records the sink's monitor for |seconds|.
Heard Listen(const std::string& monitor, double seconds) {
  pa_sample_spec spec;
  spec.format = PA_SAMPLE_S16LE;
  spec.rate = 48000;
  spec.channels = 2;
  int error = 0;
  Heard heard;
  pa_simple* record = pa_simple_new(nullptr, "player-sound-test", PA_STREAM_RECORD,
                                    monitor.c_str(), "monitor", &spec, nullptr, nullptr, &error);
  if (!record)
    return heard;
  heard.loudest = 0;
  std::vector<int16_t> block(4800);  // 50 ms
  const int blocks = static_cast<int>(seconds * 48000 * 2 / block.size());
  int loud_blocks = 0;
  int rising = 0;
  for (int i = 0; i < blocks; ++i) {
    if (pa_simple_read(record, block.data(), block.size() * sizeof(int16_t), &error) != 0)
      break;
    int loudest = 0;
    for (int16_t sample : block)
      loudest = std::max(loudest, std::abs(static_cast<int>(sample)));
    heard.loudest = std::max(heard.loudest, loudest);
    if (loudest < 1000)
      continue;
    ++loud_blocks;
    for (size_t k = 2; k < block.size(); k += 2)
      rising += block[k - 2] < 0 && block[k] >= 0;
  }
  pa_simple_free(record);
  if (loud_blocks > 0)
    heard.frequency = rising / (loud_blocks * 0.05);
  return heard;
}

int LoudestSample(const std::string& monitor, double seconds) {
  return Listen(monitor, seconds).loudest;
}

TEST(PlayerSoundTest, SoundReachesTheSinkAtTheVolumeSet) {
  zarn_testing::PulseAudioDaemon pulse;
  ASSERT_TRUE(pulse.Start()) << pulse.log();
  kxplayer::script::Reset();
  zarn_testing::HttpTestServer server;
  ASSERT_EQ(server.Start(), zarn_testing::HttpTestServer::kOk);
  zarn_testing::EncodedMediaOptions options;
  options.file_number = kFile;
  options.frame_count = 150;  // six seconds: long enough to record from
  zarn_testing::EncodedMedia media;
  std::string error;
  ASSERT_TRUE(zarn_testing::MakeEncodedMedia(zarn_testing::EncodedKind::kHlsTs, "tone", options,
                                             &media, &error))
      << error;
  const std::string url = server.Url(zarn_testing::ServeEncodedMedia(&server, "/tone", media));
  const std::string monitor = std::string(zarn_testing::kPulseSpeakerSink) + ".monitor";

  // The tone is made at 0.3 of full scale (about 9800).
  struct Case {
    float volume;
    int at_least;
    int at_most;
  };
  for (const Case& c : {Case{1.0f, 7000, 12000}, Case{0.25f, 1700, 3200}, Case{0.0f, 0, 50}}) {
    SCOPED_TRACE(c.volume);
    PlayerRecorder recorder;
    JWMediaPlayer* player = jw_createJWMediaPlayer();
    recorder.Attach(player);
    ASSERT_EQ(player->SetVolume(c.volume), 0);
    ASSERT_EQ(player->Open(url.c_str(), 14, 0, 1), 0);
    // Pictures come at the sound's pace while it plays.
    ASSERT_TRUE(recorder.WaitForFrames(10));
    const int loudest = LoudestSample(monitor, 1.0);
    EXPECT_GE(loudest, c.at_least);
    EXPECT_LE(loudest, c.at_most);
    // The pictures keep coming while the sound plays (they follow its clock).
    const auto start = std::chrono::steady_clock::now();
    const size_t before = recorder.frames().size();
    EXPECT_TRUE(recorder.WaitForFrames(before + 25));
    std::cout << "25 pictures took "
              << std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - start).count()
              << " ms\n";
    jw_destroyJWMediaPlayer(&player);
  }
  EXPECT_EQ(kxplayer::script::LiveThreadCount(), 0);
}

// How far each picture of |frames| came from its time on a clock that starts
// at the first of them (milliseconds, positive when late; 25 pictures a
// second of media, played at |speed|).
std::vector<double> PictureOffsets(const std::vector<SeenFrame>& frames, double speed = 1.0) {
  std::vector<double> offsets;
  for (const SeenFrame& frame : frames) {
    const double wall_ms =
        std::chrono::duration<double, std::milli>(frame.at - frames.front().at).count();
    const double media_ms =
        (static_cast<double>(frame.code.frame_number) - frames.front().code.frame_number) * 40.0;
    offsets.push_back(wall_ms - media_ms / speed);
  }
  return offsets;
}

// How far the pictures drifted from |offsets|' first |ends| to their last
// (milliseconds, negative when they came fast). The pace is that of the
// earliest picture at each end: a loaded machine makes pictures late, and
// those behind the sound then come at once to catch up, several in a row (at
// a segment's start, say), so a typical (median) picture of such an end is
// late and made the pace look up to 10% fast or slow; no picture comes before
// the clock, so the earliest ones show the clock.
double EarliestPictureDrift(const std::vector<double>& offsets, size_t ends) {
  const auto earliest = [](std::vector<double>::const_iterator from, size_t count) {
    return *std::min_element(from, from + static_cast<std::ptrdiff_t>(count));
  };
  return earliest(offsets.end() - static_cast<std::ptrdiff_t>(ends), ends) -
         earliest(offsets.begin(), ends);
}

std::string Joined(const std::vector<double>& values) {
  std::string text;
  for (double value : values)
    text += std::to_string(static_cast<int>(std::lround(value))) + " ";
  return text;
}

// While the sound plays, the pictures follow its clock, which must keep the
// wall clock's pace. Pictures that followed a clock running ahead (holes in
// the sound between segments skipped instead of played) came about 15% early.
// The times are those of the callbacks (a start read after a wait came up to
// a frame late and made the pictures look 1-3% fast). A loaded machine makes
// pictures late, so the pace is taken from the earliest pictures at each end
// and bounded on the early side only. (That the clock runs on between the
// writes to the server, so that pictures do not come in bursts, is
// player_audio_clock_test's.)
TEST(PlayerSoundTest, PicturesKeepTheWallClocksPaceWithSound) {
  zarn_testing::PulseAudioDaemon pulse;
  ASSERT_TRUE(pulse.Start()) << pulse.log();
  kxplayer::script::Reset();
  zarn_testing::HttpTestServer server;
  ASSERT_EQ(server.Start(), zarn_testing::HttpTestServer::kOk);
  zarn_testing::EncodedMediaOptions options;
  options.file_number = kFile;
  options.frame_count = 150;
  zarn_testing::EncodedMedia media;
  std::string error;
  ASSERT_TRUE(zarn_testing::MakeEncodedMedia(zarn_testing::EncodedKind::kHlsTs, "pace", options,
                                             &media, &error))
      << error;
  const std::string url = server.Url(zarn_testing::ServeEncodedMedia(&server, "/pace", media));
  PlayerRecorder recorder;
  JWMediaPlayer* player = jw_createJWMediaPlayer();
  recorder.Attach(player);
  ASSERT_EQ(player->Open(url.c_str(), 14, 0, 1), 0);
  // The sound has started after the first pictures; it is heard (recorded)
  // for a second, as the sink's timing changes when a listener comes and goes.
  ASSERT_TRUE(recorder.WaitForFrames(10));
  EXPECT_GT(LoudestSample(std::string(zarn_testing::kPulseSpeakerSink) + ".monitor", 1.0), 0);
  const size_t first = recorder.frames().size();
  constexpr size_t kPictures = 75;  // three seconds
  ASSERT_TRUE(recorder.WaitForFrames(first + kPictures));
  jw_destroyJWMediaPlayer(&player);
  std::vector<SeenFrame> frames = recorder.frames();
  frames = std::vector<SeenFrame>(frames.begin() + static_cast<std::ptrdiff_t>(first),
                                  frames.begin() + static_cast<std::ptrdiff_t>(first + kPictures));
  for (const SeenFrame& frame : frames)
    ASSERT_TRUE(frame.code.found);
  const std::vector<double> offsets = PictureOffsets(frames);
  const double span_ms =
      (static_cast<double>(frames.back().code.frame_number) - frames.front().code.frame_number) * 40.0;
  constexpr size_t kEnds = 15;
  const double drift_ms = EarliestPictureDrift(offsets, kEnds);
  std::cout << span_ms << " ms of pictures drifted " << drift_ms << " ms\n";
  EXPECT_GE(drift_ms, -0.01 * span_ms) << "offsets (ms): " << Joined(offsets);
  EXPECT_EQ(kxplayer::script::LiveThreadCount(), 0);
}

// At speed 2 the sound goes on at twice the tempo and the same pitch (the
// 440 Hz tone stays 440 Hz; resampled it would be 880 Hz), and the pictures
// follow it at twice the media's pace.
TEST(PlayerSoundTest, SoundKeepsPlayingAtTwiceTheSpeed) {
  zarn_testing::PulseAudioDaemon pulse;
  ASSERT_TRUE(pulse.Start()) << pulse.log();
  kxplayer::script::Reset();
  zarn_testing::HttpTestServer server;
  ASSERT_EQ(server.Start(), zarn_testing::HttpTestServer::kOk);
  zarn_testing::EncodedMediaOptions options;
  options.file_number = kFile;
  options.frame_count = 300;  // twelve seconds, six at speed 2
  zarn_testing::EncodedMedia media;
  std::string error;
  ASSERT_TRUE(zarn_testing::MakeEncodedMedia(zarn_testing::EncodedKind::kHlsTs, "fast", options,
                                             &media, &error))
      << error;
  const std::string url = server.Url(zarn_testing::ServeEncodedMedia(&server, "/fast", media));
  PlayerRecorder recorder;
  JWMediaPlayer* player = jw_createJWMediaPlayer();
  recorder.Attach(player);
  ASSERT_EQ(player->Open(url.c_str(), 14, 0, 1), 0);
  ASSERT_TRUE(recorder.WaitForFrames(5));
  ASSERT_EQ(player->SetSpeed(2.0f), 0);
  ASSERT_TRUE(recorder.WaitForFrames(recorder.frames().size() + 5));
  const Heard heard = Listen(std::string(zarn_testing::kPulseSpeakerSink) + ".monitor", 1.0);
  EXPECT_GE(heard.loudest, 7000);
  // The tone's pitch, not twice it (a gap in the sound, as on a loaded
  // machine, lowers the estimate).
  EXPECT_GT(heard.frequency, 300.0);
  EXPECT_LT(heard.frequency, 600.0);
  const size_t first = recorder.frames().size();
  constexpr size_t kPictures = 50;  // two seconds, four of media
  ASSERT_TRUE(recorder.WaitForFrames(first + kPictures));
  jw_destroyJWMediaPlayer(&player);
  std::vector<SeenFrame> frames = recorder.frames();
  frames = std::vector<SeenFrame>(frames.begin() + static_cast<std::ptrdiff_t>(first),
                                  frames.begin() + static_cast<std::ptrdiff_t>(first + kPictures));
  for (const SeenFrame& frame : frames)
    ASSERT_TRUE(frame.code.found);
  const double media_ms =
      (static_cast<double>(frames.back().code.frame_number) - frames.front().code.frame_number) * 40.0;
  const double wall_ms =
      std::chrono::duration<double, std::milli>(frames.back().at - frames.front().at).count();
  const std::vector<double> offsets = PictureOffsets(frames, 2.0);
  constexpr size_t kEnds = 10;
  const double drift_ms = EarliestPictureDrift(offsets, kEnds);
  std::cout << media_ms << " ms of media took " << wall_ms << " ms (drift " << drift_ms
            << " ms); heard " << heard.frequency << " Hz, loudest " << heard.loudest << "\n";
  // Twice the pace: never more than 2% faster; slower only as a loaded
  // machine makes it (normal speed would be 100% slower).
  EXPECT_GE(drift_ms, -0.02 * media_ms / 2.0) << "offsets (ms): " << Joined(offsets);
  if (kKeepsPace) {
    EXPECT_LE(drift_ms, 0.25 * media_ms / 2.0);
  }
  EXPECT_EQ(kxplayer::script::LiveThreadCount(), 0);
}

// What went wrong in a stretch of a 440 Hz tone (left channel).
struct ToneFaults {
  size_t longest_quiet_run = 0;  // samples in a row near zero
  size_t jumps = 0;              // samples off the tone's course
  size_t first_jump = 0;         // where the first one was (samples)
};

// A pure tone follows x[n+1] = 2 cos(w) x[n] - x[n-1]; a hole, a skip or a
// fade breaks that course by a good part of the tone's height, while the
// coding noise of the tone stays far below it.
ToneFaults CheckTone(const std::vector<int16_t>& interleaved, size_t skip_frames,
                     size_t end_frames) {
  std::vector<double> left;
  for (size_t i = 2 * skip_frames; i + 2 * end_frames < interleaved.size(); i += 2)
    left.push_back(interleaved[i]);
  ToneFaults faults;
  const double k = 2 * std::cos(2 * M_PI * 440.0 / 48000.0);
  size_t quiet = 0;
  for (size_t n = 1; n + 1 < left.size(); ++n) {
    quiet = std::abs(left[n]) < 64 ? quiet + 1 : 0;
    faults.longest_quiet_run = std::max(faults.longest_quiet_run, quiet);
    if (std::abs(left[n + 1] - k * left[n] + left[n - 1]) > 1500) {
      if (faults.jumps++ == 0)
        faults.first_jump = n;
    }
  }
  return faults;
}

// The library's log lines that hold |text|.
size_t LogLinesWith(const std::string& text) {
  size_t count = 0;
  for (const std::string& line : kxplayer::script::Diagnostics())
    count += line.find(text) != std::string::npos;
  return count;
}

// A tone through HLS playlists of several segments, MPEG-TS and fragmented
// MP4: the sound handed to the output goes on across every segment boundary
// with no run of silence and no jump. Each segment's sound used to be cut
// where its first picture starts (in these formats a segment's sound starts
// a little before it) and the hole filled with zeros, about 90 ms at every
// boundary.
//
// The test daemon's sink starts a stream up to two seconds late (it first
// sleeps out the block it rendered while idle); on a loaded machine under a
// sanitizer that came past the three seconds the pictures wait for a sink's
// start, and the player rightly started the sound again from the pictures,
// once, with a coder opened afresh. The test joined the two stretches into
// one and failed on the seam. Each stretch is judged on its own; only that
// one restart, which the player logs, may split the sound.
TEST(PlayerSoundTest, SoundGoesOnAcrossSegmentBoundaries) {
  zarn_testing::PulseAudioDaemon pulse;
  ASSERT_TRUE(pulse.Start()) << pulse.log();
  kxplayer::script::Reset();
  zarn_testing::HttpTestServer server;
  ASSERT_EQ(server.Start(), zarn_testing::HttpTestServer::kOk);
  const std::string kLateStart = "the sound did not start";
  for (auto kind : {zarn_testing::EncodedKind::kHlsTs, zarn_testing::EncodedKind::kHlsFmp4}) {
    const std::string name = kind == zarn_testing::EncodedKind::kHlsTs ? "ts" : "fmp4";
    SCOPED_TRACE(name);
    zarn_testing::EncodedMediaOptions options;
    options.file_number = kFile;
    options.frame_count = 100;  // four segments of a second
    zarn_testing::EncodedMedia media;
    std::string error;
    ASSERT_TRUE(zarn_testing::MakeEncodedMedia(kind, "seg" + name, options, &media, &error))
        << error;
    const std::string url =
        server.Url(zarn_testing::ServeEncodedMedia(&server, "/" + name, media));
    kxplayer::script::ListenToSound(true);
    const size_t late_starts_before = LogLinesWith(kLateStart);
    PlayerRecorder recorder;
    JWMediaPlayer* player = jw_createJWMediaPlayer();
    recorder.Attach(player);
    ASSERT_EQ(player->Open(url.c_str(), 14, 0, 1), 0);
    ASSERT_TRUE(recorder.WaitForState(JW_PLAYER_FINISHED));
    jw_destroyJWMediaPlayer(&player);
    const std::vector<std::vector<int16_t>> stretches = kxplayer::script::TakeSoundStretches();
    kxplayer::script::ListenToSound(false);
    const size_t late_starts = LogLinesWith(kLateStart) - late_starts_before;
    std::string log;
    for (const std::string& line : kxplayer::script::Diagnostics())
      log += line + "\n";
    SCOPED_TRACE("the library's log:\n" + log);
    std::cout << name << ": " << stretches.size() << " stretch(es) of sound, " << late_starts
              << " start(s) of the sink given up\n";
    EXPECT_LE(late_starts, 1u);
    ASSERT_EQ(stretches.size(), 1 + late_starts);
    size_t total = 0;
    for (size_t i = 0; i < stretches.size(); ++i) {
      SCOPED_TRACE("stretch " + std::to_string(i));
      total += stretches[i].size();
      // The coder's own start (a silent frame, then the tone fading in) and
      // the end of the stretch are left out.
      const ToneFaults faults = CheckTone(stretches[i], 4800, 4800);
      EXPECT_LT(faults.longest_quiet_run, 4u);
      EXPECT_EQ(faults.jumps, 0u) << "first at " << faults.first_jump / 48.0 + 100
                                  << " ms of the stretch";
    }
    // Nearly all four seconds were handed over (the sound starts with the
    // first step of playback, and again no later than the pictures).
    EXPECT_GE(total, 2u * 48000 * 37 / 10);
  }
  EXPECT_EQ(kxplayer::script::LiveThreadCount(), 0);
}

// The media time of the first sample of |stretch|, a stretch of the tone
// beating every |beat_ms| (EncodedMediaOptions::tone_beat_ms), read from
// each whole beat in it: where it starts tells the time up to whole beats,
// its length which beat of eight it is; the time nearest |expected_ms| (of
// those eight beats apart) is taken. The beats tell it alike through the
// whole stretch when nothing was skipped or added within it; |spread_ms|
// says how far apart they were. NaN with no whole beat.
double BeatStretchStartMs(const std::vector<int16_t>& stretch, int beat_ms, double expected_ms,
                          double* spread_ms) {
  constexpr size_t kBlock = 48;  // a millisecond of the left channel
  std::vector<bool> loud;
  for (size_t at = 0; at + 2 * kBlock <= stretch.size(); at += 2 * kBlock) {
    int loudest = 0;
    for (size_t i = at; i < at + 2 * kBlock; i += 2)
      loudest = std::max(loudest, std::abs(static_cast<int>(stretch[i])));
    loud.push_back(loudest > 4900);  // half the tone's height
  }
  const double cycle_ms = 8.0 * beat_ms;
  std::vector<double> starts;
  for (size_t ms = 1; ms < loud.size(); ++ms) {
    if (!loud[ms] || loud[ms - 1])
      continue;
    size_t end = ms;
    while (end < loud.size() && loud[end])
      ++end;
    if (end == loud.size())
      break;  // cut by the stretch's end
    const long number =
        std::lround(static_cast<double>(end - ms) * 12.0 / beat_ms) - 2;  // of the eight
    double start = static_cast<double>(number * beat_ms) - static_cast<double>(ms);
    start += std::round((expected_ms - start) / cycle_ms) * cycle_ms;
    starts.push_back(start);
    ms = end;
  }
  if (starts.empty())
    return std::nan("");
  std::sort(starts.begin(), starts.end());
  *spread_ms = starts.back() - starts.front();
  return starts[starts.size() / 2];
}

// After an open, a seek and a pause, the sound handed to the output starts
// from the point the pictures start from: the picture shown first after an
// open or a seek, the one left on screen by the pause at a resume. It
// started a picture (40 ms) later after an open and a resume, where the
// sound was first fed at the first step of playback. Read on the media
// times of the pictures and of the sound's own content (the tone beats),
// not on a clock.
TEST(PlayerSoundTest, SoundStartsWithThePicturesAfterAnOpenASeekAndAResume) {
  zarn_testing::PulseAudioDaemon pulse;
  ASSERT_TRUE(pulse.Start()) << pulse.log();
  kxplayer::script::Reset();
  zarn_testing::HttpTestServer server;
  ASSERT_EQ(server.Start(), zarn_testing::HttpTestServer::kOk);
  constexpr int kBeatMs = 200;
  zarn_testing::EncodedMediaOptions options;
  options.file_number = kFile;
  options.frame_count = 150;
  options.tone_beat_ms = kBeatMs;
  zarn_testing::EncodedMedia media;
  std::string error;
  ASSERT_TRUE(zarn_testing::MakeEncodedMedia(zarn_testing::EncodedKind::kHlsTs, "beat", options,
                                             &media, &error))
      << error;
  const std::string url = server.Url(zarn_testing::ServeEncodedMedia(&server, "/beat", media));
  kxplayer::script::ListenToSound(true);
  PlayerRecorder recorder;
  JWMediaPlayer* player = jw_createJWMediaPlayer();
  recorder.Attach(player);
  ASSERT_EQ(player->SetOption("enable-accurate-seek", "1", 1), 0);
  // Enough pictures after each start for the sound fed ahead to hold beats.
  constexpr size_t kPicturesAfterStart = 8;
  std::vector<double> picture_starts;  // media ms, one per start

  ASSERT_EQ(player->Open(url.c_str(), 14, 1.52f, 1), 0);
  ASSERT_TRUE(recorder.WaitForFrames(kPicturesAfterStart));
  picture_starts.push_back(static_cast<double>(recorder.frames().front().pts));

  const size_t before_seek = recorder.frames().size();
  ASSERT_EQ(player->Seek(3.28f), 0);
  size_t seek_picture = 0;
  ASSERT_TRUE(recorder.WaitFor([&] {
    const std::vector<SeenFrame> frames = recorder.frames();
    for (size_t i = before_seek; i < frames.size() && seek_picture == 0; ++i) {
      if (frames[i].pts == 3280)
        seek_picture = i;
    }
    return seek_picture > 0 && frames.size() >= seek_picture + kPicturesAfterStart;
  }));
  picture_starts.push_back(3280);

  ASSERT_EQ(player->Pause(), 0);
  ASSERT_TRUE(recorder.WaitForState(JW_PLAYER_PAUSED));
  picture_starts.push_back(static_cast<double>(recorder.frames().back().pts));
  ASSERT_EQ(player->Play(), 0);
  ASSERT_TRUE(recorder.WaitForFrames(recorder.frames().size() + kPicturesAfterStart));
  jw_destroyJWMediaPlayer(&player);
  const std::vector<std::vector<int16_t>> stretches = kxplayer::script::TakeSoundStretches();
  kxplayer::script::ListenToSound(false);

  const std::vector<SeenFrame> frames = recorder.frames();
  EXPECT_EQ(frames.front().code.frame_number, 38u);
  EXPECT_EQ(frames[seek_picture].code.frame_number, 82u);
  // One sound piece as decoded (1024 samples).
  constexpr double kSoundPieceMs = 1024.0 / 48.0;
  const char* const kStarts[] = {"open", "seek", "resume"};
  ASSERT_EQ(stretches.size(), 3u);
  for (size_t i = 0; i < stretches.size(); ++i) {
    SCOPED_TRACE(kStarts[i]);
    double spread_ms = 0;
    const double sound_start_ms =
        BeatStretchStartMs(stretches[i], kBeatMs, picture_starts[i], &spread_ms);
    std::cout << kStarts[i] << ": pictures from " << picture_starts[i] << " ms, sound from "
              << sound_start_ms << " ms (" << stretches[i].size() / 96 << " ms of it, edges "
              << spread_ms << " ms apart)\n";
    EXPECT_NEAR(sound_start_ms, picture_starts[i], kSoundPieceMs);
    EXPECT_LE(spread_ms, 4.0);
  }
  EXPECT_EQ(kxplayer::script::LiveThreadCount(), 0);
}

// Far below normal speed the pictures go on silent: stretched that far, a
// moment of sound outgrows the output's queue (at a fiftieth, 100 ms of media
// is five seconds of sound), and at a millionth the tempo filter's chain
// spins without end.
TEST(PlayerSoundTest, AVerySlowSpeedPlaysSilentPictures) {
  zarn_testing::PulseAudioDaemon pulse;
  ASSERT_TRUE(pulse.Start()) << pulse.log();
  kxplayer::script::Reset();
  zarn_testing::HttpTestServer server;
  ASSERT_EQ(server.Start(), zarn_testing::HttpTestServer::kOk);
  zarn_testing::EncodedMediaOptions options;
  options.file_number = kFile;
  zarn_testing::EncodedMedia media;
  std::string error;
  ASSERT_TRUE(zarn_testing::MakeEncodedMedia(zarn_testing::EncodedKind::kHlsTs, "slow", options,
                                             &media, &error))
      << error;
  const std::string url = server.Url(zarn_testing::ServeEncodedMedia(&server, "/slow", media));
  PlayerRecorder recorder;
  JWMediaPlayer* player = jw_createJWMediaPlayer();
  recorder.Attach(player);
  ASSERT_EQ(player->Open(url.c_str(), 14, 0, 1), 0);
  ASSERT_TRUE(recorder.WaitForFrames(5));
  ASSERT_EQ(player->SetSpeed(0.02f), 0);
  ASSERT_TRUE(recorder.WaitForFrames(recorder.frames().size() + 5));
  EXPECT_EQ(LoudestSample(std::string(zarn_testing::kPulseSpeakerSink) + ".monitor", 0.5), 0);
  // The pictures still come.
  EXPECT_TRUE(recorder.WaitForFrames(recorder.frames().size() + 5));
  jw_destroyJWMediaPlayer(&player);
  EXPECT_EQ(kxplayer::script::LiveThreadCount(), 0);
}

}  // namespace
}  // namespace kxplayer_test
