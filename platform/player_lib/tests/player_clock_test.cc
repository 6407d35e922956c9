// The pictures' clock with a sound server: pictures keep the wall clock
// whatever the sound does (ends early, jumps in its time stamps) and whatever
// lengths a playlist claims for its segments. Media made with FFmpeg's
// encoders, played through a private PulseAudio daemon.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <map>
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

constexpr int kFile = 11;
constexpr double kFrameMs = 40.0;  // 25 pictures a second
// How far a picture may come before its time on the wall clock, counted
// from the reference picture: the player's bound on the sound's lead (500
// ms), and a little for the callbacks' own timing.
constexpr double kMaxEarlyMs = 600.0;
// How late it may come: the player's bound on waiting for a sound that lags
// (3 s), and a little for a loaded machine (and a sanitizer) that decodes
// late.
constexpr double kMaxLateMs = 3500.0;
// Under a sanitizer the player decodes too slowly to keep the media's pace
// (the sound runs dry and the pictures wait for it): only the pictures'
// never coming early, all of them and in order, and the end are checked.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool kKeepsPace = false;
#else
constexpr bool kKeepsPace = true;
#endif

// The picture the times are counted from: the pictures wait at the start
// for a sink that starts late (the test daemon's may take two seconds), so
// the wall clock's pace is read from a picture after that.
constexpr size_t kReference = 10;

// What one playback to its end showed.
struct Playback {
  std::vector<SeenFrame> frames;
  // From the reference picture to FINISHED; negative when it did not finish.
  double finished_after_ms = -1;
  int duration_ms = -1;  // as the player told it at the end
};

Playback PlayToTheEnd(const std::string& url, std::chrono::seconds bound) {
  PlayerRecorder recorder;
  JWMediaPlayer* player = jw_createJWMediaPlayer();
  recorder.Attach(player);
  Playback playback;
  if (player->Open(url.c_str(), 14, 0, 1) == 0 &&
      recorder.WaitFor(
          [&] {
            for (int state : recorder.state_values()) {
              if (state == JW_PLAYER_FINISHED || state == JW_PLAYER_ERROR)
                return true;
            }
            return false;
          },
          bound)) {
    const auto ended = std::chrono::steady_clock::now();
    playback.frames = recorder.frames();
    const std::vector<int> states = recorder.state_values();
    if (playback.frames.size() > kReference &&
        std::find(states.begin(), states.end(), JW_PLAYER_FINISHED) != states.end()) {
      playback.finished_after_ms =
          std::chrono::duration<double, std::milli>(ended - playback.frames[kReference].at)
              .count();
    }
  }
  playback.duration_ms = player->GetDuration(nullptr);
  jw_destroyJWMediaPlayer(&player);
  if (playback.frames.empty())
    playback.frames = recorder.frames();
  return playback;
}

// Each picture's time on the wall clock less its time in the media, both
// counted from the reference picture (positive when late), from it on.
std::vector<double> Offsets(const std::vector<SeenFrame>& frames) {
  std::vector<double> offsets;
  const SeenFrame& reference = frames[kReference];
  for (size_t i = kReference; i < frames.size(); ++i) {
    const double wall_ms =
        std::chrono::duration<double, std::milli>(frames[i].at - reference.at).count();
    const double media_ms =
        (static_cast<double>(frames[i].code.frame_number) - reference.code.frame_number) *
        kFrameMs;
    offsets.push_back(wall_ms - media_ms);
  }
  return offsets;
}

// Checks that every picture of |count| was shown, in order, each on time
// within the bounds.
void ExpectEveryPictureOnTime(const Playback& playback, int count) {
  ASSERT_GT(playback.frames.size(), kReference);
  std::map<uint32_t, int> shown;
  uint32_t last = 0;
  bool in_order = true;
  for (const SeenFrame& frame : playback.frames) {
    ASSERT_TRUE(frame.code.found);
    in_order &= frame.code.frame_number >= last;
    last = frame.code.frame_number;
    ++shown[frame.code.frame_number];
  }
  EXPECT_TRUE(in_order);
  EXPECT_EQ(shown.size(), static_cast<size_t>(count)) << "pictures skipped";
  const std::vector<double> offsets = Offsets(playback.frames);
  const auto [earliest, latest] = std::minmax_element(offsets.begin(), offsets.end());
  std::cout << "pictures came between " << -*earliest << " ms early and " << *latest
            << " ms late; finished " << playback.finished_after_ms
            << " ms after the reference picture\n";
  EXPECT_GE(*earliest, -kMaxEarlyMs);
  const double media_ms =
      (count - 1 - static_cast<double>(playback.frames[kReference].code.frame_number)) * kFrameMs;
  EXPECT_GE(playback.finished_after_ms, media_ms - kMaxEarlyMs);
  if (kKeepsPace) {
    EXPECT_LE(*latest, kMaxLateMs);
    EXPECT_LE(playback.finished_after_ms, media_ms + kFrameMs + kMaxLateMs);
  }
}

class PlayerClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pulse_.Start()) << pulse_.log();
    kxplayer::script::Reset();
    ASSERT_EQ(server_.Start(), zarn_testing::HttpTestServer::kOk);
  }
  void TearDown() override { EXPECT_EQ(kxplayer::script::LiveThreadCount(), 0); }

  zarn_testing::PulseAudioDaemon pulse_;
  zarn_testing::HttpTestServer server_;
};

// A recording whose sound stops half way: the pictures go on by the wall
// clock from where the sound left them, and the file ends on time. They used
// to wait for a sound clock that stood still at the sound's end, each picture
// a picture longer than the last: 143 of 150 pictures after a minute.
TEST_F(PlayerClockTest, PicturesGoOnByTheWallClockWhenTheSoundEnds) {
  for (const auto kind : {zarn_testing::EncodedKind::kMp4, zarn_testing::EncodedKind::kHlsTs}) {
    SCOPED_TRACE(kind == zarn_testing::EncodedKind::kMp4 ? "mp4" : "hls");
    zarn_testing::EncodedMediaOptions options;
    options.file_number = kFile;
    options.frame_count = 150;       // six seconds
    options.audio_frame_count = 75;  // three of them with sound
    zarn_testing::EncodedMedia media;
    std::string error;
    const std::string name = kind == zarn_testing::EncodedKind::kMp4 ? "short" : "shorthls";
    ASSERT_TRUE(zarn_testing::MakeEncodedMedia(kind, name, options, &media, &error)) << error;
    const std::string url =
        server_.Url(zarn_testing::ServeEncodedMedia(&server_, "/" + name, media));
    ExpectEveryPictureOnTime(PlayToTheEnd(url, std::chrono::seconds(30)), 150);
  }
}

// Sound whose time stamps jump 100 s ahead, in one segment only (and back at
// the next) or from one segment to the end: the sound's clock is re-based
// and goes on from the sound before the jump, so the pictures keep the wall
// clock and the sound of every segment is played. The pictures used to rush
// through the media in a burst or crawl; the jumped sound was never played.
TEST_F(PlayerClockTest, ASoundTimeStampJumpKeepsThePicturesOnTheWallClock) {
  struct Case {
    const char* name;
    size_t first;  // the first segment whose sound jumps
    size_t last;   // and the last
  };
  const Case cases[] = {{"one segment", 3, 3}, {"to the end", 3, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zarn_testing::EncodedMediaOptions options;
    options.file_number = kFile;
    options.frame_count = 200;  // eight segments of a second
    zarn_testing::EncodedMedia media;
    std::string error;
    const std::string name = std::string("jump") + std::to_string(c.last);
    ASSERT_TRUE(zarn_testing::MakeEncodedMedia(zarn_testing::EncodedKind::kHlsTs, name, options,
                                               &media, &error))
        << error;
    ASSERT_EQ(media.files.size(), 9u);  // the playlist and eight segments
    for (size_t segment = c.first; segment <= c.last; ++segment)
      ASSERT_TRUE(zarn_testing::ShiftTsStamps(&media.files[1 + segment].second,
                                               zarn_testing::TsStream::kSound, 100000));
    const std::string url =
        server_.Url(zarn_testing::ServeEncodedMedia(&server_, "/" + name, media));
    kxplayer::script::ListenToSound(true);
    ExpectEveryPictureOnTime(PlayToTheEnd(url, std::chrono::seconds(30)), 200);
    const size_t sound = kxplayer::script::TakeSound().size();
    kxplayer::script::ListenToSound(false);
    // Nearly all eight seconds of sound were handed to the output.
    EXPECT_GE(sound, 2u * 48000 * 75 / 10);
  }
}

// Time stamps that jump in the middle of a segment, not at its start: the
// stream that jumped is re-based there and goes on from where it was, so
// every picture is shown on the wall clock and the sound goes on. Pictures
// stamped 100 s ahead froze the picture before the jump for the rest of the
// segment and skipped those after it; stamped back, they were raced through.
// Sound stamped back was dropped as heard already, a second of it.
TEST_F(PlayerClockTest, AJumpInsideASegmentIsReBasedForEachStream) {
  struct Case {
    const char* name;
    bool pictures;
    bool sound;
    int64_t shift_ms;
  };
  const Case cases[] = {{"pictures ahead", true, false, 100000},
                        {"pictures back", true, false, -1500},
                        {"sound ahead", false, true, 100000},
                        {"sound back", false, true, -1500},
                        {"both ahead", true, true, 100000}};
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zarn_testing::EncodedMediaOptions options;
    options.file_number = kFile;
    options.frame_count = 150;  // three segments of two seconds
    options.segment_seconds = 2.0;
    zarn_testing::EncodedMedia media;
    std::string error;
    const std::string name = "inside" + std::to_string(number++);
    ASSERT_TRUE(zarn_testing::MakeEncodedMedia(zarn_testing::EncodedKind::kHlsTs, name, options,
                                               &media, &error))
        << error;
    ASSERT_EQ(media.files.size(), 4u);  // the playlist and three segments
    // From the middle of the second segment on, to its end.
    std::string& segment = media.files[2].second;
    if (c.pictures) {
      ASSERT_TRUE(zarn_testing::ShiftTsStamps(&segment, zarn_testing::TsStream::kPictures,
                                              c.shift_ms, 1000));
    }
    if (c.sound) {
      ASSERT_TRUE(zarn_testing::ShiftTsStamps(&segment, zarn_testing::TsStream::kSound,
                                              c.shift_ms, 1000));
    }
    const std::string url =
        server_.Url(zarn_testing::ServeEncodedMedia(&server_, "/" + name, media));
    kxplayer::script::ListenToSound(true);
    const Playback playback = PlayToTheEnd(url, std::chrono::seconds(30));
    ExpectEveryPictureOnTime(playback, 150);
    EXPECT_NEAR(playback.duration_ms, 6000, kFrameMs);
    const size_t sound = kxplayer::script::TakeSound().size();
    kxplayer::script::ListenToSound(false);
    // Nearly all six seconds of sound were handed to the output.
    EXPECT_GE(sound, 2u * 48000 * 55 / 10);
  }
}

// A playlist that claims 1 s or 3 s for segments of 2 s: each segment lasts
// what its media lasts. With 1 s, half of each segment was skipped; with
// 3 s, its last picture stood for a second more and the end crawled.
TEST_F(PlayerClockTest, SegmentsLastWhatTheirMediaLastsWhateverThePlaylistClaims) {
  for (const char* claimed : {"1.0", "3.0"}) {
    SCOPED_TRACE(claimed);
    zarn_testing::EncodedMediaOptions options;
    options.file_number = kFile;
    options.frame_count = 150;
    options.segment_seconds = 2.0;
    zarn_testing::EncodedMedia media;
    std::string error;
    const std::string name = std::string("claims") + claimed[0];
    ASSERT_TRUE(zarn_testing::MakeEncodedMedia(zarn_testing::EncodedKind::kHlsTs, name, options,
                                               &media, &error))
        << error;
    std::string& playlist = media.files.front().second;
    std::string lying;
    size_t lines = 0;
    for (size_t at = 0; at < playlist.size();) {
      size_t end = playlist.find('\n', at);
      end = end == std::string::npos ? playlist.size() : end + 1;
      const std::string line = playlist.substr(at, end - at);
      if (line.rfind("#EXTINF:", 0) == 0) {
        lying += std::string("#EXTINF:") + claimed + ",\n";
        ++lines;
      } else if (line.rfind("#EXT-X-TARGETDURATION:", 0) == 0) {
        lying += "#EXT-X-TARGETDURATION:3\n";
      } else {
        lying += line;
      }
      at = end;
    }
    ASSERT_EQ(lines, 3u);
    playlist = lying;
    const std::string url =
        server_.Url(zarn_testing::ServeEncodedMedia(&server_, "/" + name, media));
    const Playback playback = PlayToTheEnd(url, std::chrono::seconds(30));
    ExpectEveryPictureOnTime(playback, 150);
    // The length the player tells is the media's, not the playlist's.
    EXPECT_NEAR(playback.duration_ms, 6000, kFrameMs);
  }
}

}  // namespace
}  // namespace kxplayer_test
