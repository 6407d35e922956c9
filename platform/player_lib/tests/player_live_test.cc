// The player library over live HLS playlists: read again at their pace,
// never from the cache, and given up once they stop growing.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/player_lib/kxplayer.h"
#include "platform/player_lib/kxplayer_script.h"
#include "platform/player_lib/tests/player_recorder.h"
#include "testing/http/http_test_server.h"
#include "testing/media/encoded_media.h"
#include "testing/support/temp_folder.h"

namespace kxplayer_test {
namespace {

using namespace std::chrono_literals;
using zarn_testing::EncodedKind;

constexpr int kFile = 7;

// Two seconds at 25 fps in one-second MPEG-TS segments, served under /ts.
class PlayerLiveTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    zarn_testing::EncodedMediaOptions options;
    options.file_number = kFile;
    options.frame_count = 50;
    std::string error;
    media_ = new zarn_testing::EncodedMedia();
    ASSERT_TRUE(zarn_testing::MakeEncodedMedia(EncodedKind::kHlsTs, "ts", options, media_, &error))
        << error;
  }
  static void TearDownTestSuite() {
    delete media_;
    media_ = nullptr;
  }

  void SetUp() override {
    kxplayer::script::Reset();
    kxplayer::script::SetClockScale(8);
    kxplayer::script::SetFetchTimeoutMs(5000);
    ASSERT_EQ(server_.Start(), zarn_testing::HttpTestServer::kOk);
    zarn_testing::ServeEncodedMedia(&server_, "/ts", *media_);
  }
  void TearDown() override {
    jwHlsPreloadStop();
    jwSetHlsCache("", 0);
    EXPECT_EQ(kxplayer::script::LiveThreadCount(), 0);
  }

  JWMediaPlayer* NewPlayer(PlayerRecorder* recorder) {
    JWMediaPlayer* player = jw_createJWMediaPlayer();
    recorder->Attach(player);
    return player;
  }

  static zarn_testing::EncodedMedia* media_;
  zarn_testing::HttpTestServer server_;
};

zarn_testing::EncodedMedia* PlayerLiveTest::media_ = nullptr;

// A live playlist (no #EXT-X-ENDLIST) served from a window of segments that
// the test moves; its requests are counted.
class LivePlaylist {
 public:
  // |vod_playlist| is a complete playlist whose segments the window shows.
  explicit LivePlaylist(const std::string& vod_playlist) {
    std::istringstream lines(vod_playlist);
    std::string line;
    std::string info;
    while (std::getline(lines, line)) {
      if (line.rfind("#EXTINF:", 0) == 0)
        info = line;
      else if (!line.empty() && line[0] != '#')
        segments_.push_back(info + "\n" + line + "\n");
    }
  }
  size_t segment_count() const { return segments_.size(); }
  void SetTargetDuration(const std::string& seconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    target_ = seconds;
  }
  void Show(size_t first, size_t end, bool ended) {
    std::lock_guard<std::mutex> lock(mutex_);
    first_ = first;
    end_ = end;
    ended_ = ended;
  }
  zarn_testing::HttpResponse Answer() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++requests_;
    std::string text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:" + target_ +
                       "\n#EXT-X-MEDIA-SEQUENCE:" + std::to_string(first_) + "\n";
    for (size_t i = first_; i < end_; ++i)
      text += segments_[i];
    if (ended_) {
      text += "#EXT-X-ENDLIST\n";
      if (requests_at_end_ == 0)
        requests_at_end_ = requests_;
    }
    answered_.notify_all();
    return zarn_testing::HttpResponse::Text(200, text, "application/vnd.apple.mpegurl");
  }
  // Waits until |count| answers have been made: a request the server has
  // counted may not have been answered yet, and a window shown before its
  // answer would skip the segments the window in between held.
  bool WaitForAnswers(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return answered_.wait_for(lock, std::chrono::seconds(10),
                              [&] { return requests_ >= count; });
  }
  size_t requests_at_end() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_at_end_;
  }

 private:
  std::vector<std::string> segments_;
  std::mutex mutex_;
  std::condition_variable answered_;
  std::string target_ = "1";
  size_t first_ = 0;
  size_t end_ = 0;
  bool ended_ = false;
  size_t requests_ = 0;
  size_t requests_at_end_ = 0;
};

// A live playlist is read again at its target duration's pace while it
// plays; the player goes on from the next media sequence number (the window
// drops segments already known and adds new ones) and stops reading it once it
// has ended. Every picture comes once, in order.
TEST_F(PlayerLiveTest, LivePlaylistIsReadAgainUntilItEnds) {
  kxplayer::script::SetClockScale(1);  // the playlist's pace is the wall clock's
  zarn_testing::EncodedMediaOptions options;
  options.file_number = kFile;
  options.frame_count = 150;  // six segments of a second
  zarn_testing::EncodedMedia media;
  std::string error;
  ASSERT_TRUE(zarn_testing::MakeEncodedMedia(EncodedKind::kHlsTs, "live", options, &media, &error))
      << error;
  for (const auto& file : media.files) {
    if (file.first != media.entry_name())
      server_.ServeBody("/live/" + file.first, file.second);
  }
  LivePlaylist live(media.entry_bytes());
  ASSERT_EQ(live.segment_count(), 6u);
  live.Show(0, 2, false);
  const std::string path = "/live/" + media.entry_name();
  server_.Handle("GET", path, [&live](const zarn_testing::HttpRequest&) { return live.Answer(); });

  PlayerRecorder recorder;
  JWMediaPlayer* player = NewPlayer(&recorder);
  ASSERT_EQ(player->Open(server_.Url(path).c_str(), 14, 0, 1), 0);
  ASSERT_TRUE(live.WaitForAnswers(2));
  live.Show(1, 4, false);
  ASSERT_TRUE(live.WaitForAnswers(3));
  live.Show(3, 6, true);
  ASSERT_TRUE(recorder.WaitForState(JW_PLAYER_FINISHED));
  EXPECT_EQ(player->GetDuration(nullptr), 6000);
  jw_destroyJWMediaPlayer(&player);

  const auto frames = recorder.frames();
  ASSERT_EQ(frames.size(), 150u);
  for (size_t i = 0; i < frames.size(); ++i) {
    ASSERT_TRUE(frames[i].code.found) << i;
    EXPECT_EQ(frames[i].code.frame_number, i);
  }
  // Once it ended it was not read again, though seconds of it played on.
  ASSERT_GT(live.requests_at_end(), 0u);
  EXPECT_EQ(server_.RequestCount(path), live.requests_at_end());
}

// A live playlist and its segments never come from the disk cache on open:
// the cache holds the playlist as it was, and after the server's window had
// moved on, an open showed the segments that had left it.
TEST_F(PlayerLiveTest, ALiveOpenReadsThePlaylistAndSegmentsFromTheServer) {
  zarn_testing::TempFolder cache;
  ASSERT_EQ(jwSetHlsCache(cache.Path("c").c_str(), 20), 0);
  zarn_testing::EncodedMediaOptions options;
  options.file_number = kFile;
  options.frame_count = 150;  // six segments of a second
  zarn_testing::EncodedMedia media;
  std::string error;
  ASSERT_TRUE(zarn_testing::MakeEncodedMedia(EncodedKind::kHlsTs, "moved", options, &media, &error))
      << error;
  for (const auto& file : media.files) {
    if (file.first != media.entry_name())
      server_.ServeBody("/moved/" + file.first, file.second);
  }
  LivePlaylist live(media.entry_bytes());
  live.Show(0, 3, false);
  const std::string path = "/moved/" + media.entry_name();
  server_.Handle("GET", path, [&live](const zarn_testing::HttpRequest&) { return live.Answer(); });
  // Opened paused: the start picture, then nothing more is read.
  const auto first_picture = [&]() -> int {
    PlayerRecorder recorder;
    JWMediaPlayer* player = NewPlayer(&recorder);
    EXPECT_EQ(player->Open(server_.Url(path).c_str(), 14, 0, 0), 0);
    EXPECT_TRUE(recorder.WaitForState(JW_PLAYER_PAUSED));
    jw_destroyJWMediaPlayer(&player);
    const auto frames = recorder.frames();
    return frames.empty() || !frames[0].code.found ? -1
                                                   : static_cast<int>(frames[0].code.frame_number);
  };
  EXPECT_EQ(first_picture(), 0);
  const size_t segment_reads = server_.RequestCount("/moved/moved_0.ts");
  ASSERT_GE(segment_reads, 1u);
  EXPECT_EQ(first_picture(), 0);
  EXPECT_EQ(server_.RequestCount("/moved/moved_0.ts"), segment_reads + 1);
  // The window moves past its first two segments.
  live.Show(2, 5, false);
  EXPECT_EQ(first_picture(), 50);
  EXPECT_EQ(server_.RequestCount(path), 3u);
}

// A live playlist that stops growing while the player waits at its end ends
// in a time-out after a few reading intervals, not in a player waiting
// forever; a tiny target duration does not make the player read it without
// pause. The intervals count from when the player reached the end: media
// played since the last growth (or a slow start) is no stall.
TEST_F(PlayerLiveTest, LivePlaylistThatStopsGrowingTimesOut) {
  struct Case {
    const char* target;
    size_t segments;                     // of a second each
    double clock_scale;                  // how much faster than real time it plays
    std::chrono::milliseconds at_least;  // before the time-out
    size_t most_reads;
  };
  // The last: two seconds played in real time, read again four times without
  // growing, and then still a whole stall window of readings at the end.
  for (const Case& c : {Case{"1", 1, 8, std::chrono::milliseconds(3000), 8},
                        Case{"0.001", 1, 8, std::chrono::milliseconds(1500), 8},
                        Case{"0.001", 2, 1, std::chrono::milliseconds(3000), 16}}) {
    SCOPED_TRACE(std::string(c.target) + " " + std::to_string(c.segments));
    kxplayer::script::SetClockScale(c.clock_scale);
    std::string playlist;
    for (size_t i = 0; i < c.segments; ++i)
      playlist += "#EXTINF:1.0,\n/ts/ts_" + std::to_string(i) + ".ts\n";
    LivePlaylist live(playlist);
    ASSERT_EQ(live.segment_count(), c.segments);
    live.SetTargetDuration(c.target);
    live.Show(0, c.segments, false);
    const std::string path =
        "/stuck-" + std::string(c.target) + "-" + std::to_string(c.segments) + ".m3u8";
    server_.Handle("GET", path,
                   [&live](const zarn_testing::HttpRequest&) { return live.Answer(); });
    PlayerRecorder recorder;
    JWMediaPlayer* player = NewPlayer(&recorder);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(player->Open(server_.Url(path).c_str(), 14, 0, 1), 0);
    ASSERT_TRUE(recorder.WaitForState(JW_PLAYER_ERROR));
    EXPECT_GE(std::chrono::steady_clock::now() - start, c.at_least);
    int error_type = 0;
    int error_code = 0;
    player->GetErrorInfo(&error_type, nullptr, &error_code);
    EXPECT_EQ(error_type, JW_ERROR_TRANSPORT);
    EXPECT_EQ(error_code, -ETIMEDOUT);
    // It was read again at its pace meanwhile.
    EXPECT_GE(server_.RequestCount(path), 3u);
    EXPECT_LE(server_.RequestCount(path), c.most_reads);
    EXPECT_EQ(recorder.frames().size(), 25u * c.segments);
    jw_destroyJWMediaPlayer(&player);
  }
}

}  // namespace
}  // namespace kxplayer_test
