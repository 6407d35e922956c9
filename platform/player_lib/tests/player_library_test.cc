#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/player_lib/kxplayer.h"
#include "platform/player_lib/kxplayer_script.h"
#include "platform/player_lib/tests/player_recorder.h"
#include "testing/http/http_test_server.h"
#include "testing/media/test_media.h"
#include "testing/support/process_probe.h"
#include "testing/support/temp_folder.h"

namespace kxplayer_test {
namespace {

using namespace std::chrono_literals;

// Three segments of 0.4 s at 25 fps: frames 0 to 29 of file 1.
constexpr int kFile = 1;
constexpr int kFrames = 30;

class PlayerLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kxplayer::script::Reset();
    kxplayer::script::SetClockScale(8);
    kxplayer::script::SetFetchTimeoutMs(5000);
    ASSERT_EQ(server_.Start(), zarn_testing::HttpTestServer::kOk);
    hls_ = zarn_testing::MakeHls(kFile, "one", 3, 0.4);
    playlist_url_ = server_.Url(zarn_testing::ServeHls(&server_, "/media", "one", hls_));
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

  zarn_testing::HttpTestServer server_;
  zarn_testing::HlsMedia hls_;
  std::string playlist_url_;
};

TEST_F(PlayerLibraryTest, PlaysToTheEndWithFramesInOrder) {
  PlayerRecorder recorder;
  JWMediaPlayer* player = NewPlayer(&recorder);
  ASSERT_EQ(player->Open(playlist_url_.c_str(), 14, 0, 1), 0);
  ASSERT_TRUE(recorder.WaitForState(JW_PLAYER_FINISHED));
  EXPECT_EQ(recorder.state_values(), (std::vector<int>{JW_PLAYER_PLAYING, JW_PLAYER_FINISHED}));
  const auto frames = recorder.frames();
  ASSERT_EQ(frames.size(), static_cast<size_t>(kFrames));
  for (size_t i = 0; i < frames.size(); ++i) {
    ASSERT_TRUE(frames[i].code.found) << i;
    EXPECT_EQ(frames[i].code.file_number, kFile);
    EXPECT_EQ(frames[i].code.frame_number, i);
  }
  int duration = 0;
  EXPECT_EQ(player->GetDuration(&duration), 1200);
  EXPECT_EQ(player->GetFrameCount(nullptr), kFrames);
  jw_destroyJWMediaPlayer(&player);
  EXPECT_EQ(player, nullptr);
}

TEST_F(PlayerLibraryTest, PausedOpenShowsTheStartFrameThenPlays) {
  PlayerRecorder recorder;
  JWMediaPlayer* player = NewPlayer(&recorder);
  player->SetOption("enable-accurate-seek", "1", 4);
  ASSERT_EQ(player->Open(playlist_url_.c_str(), 14, 0.52f, 0), 0);
  ASSERT_TRUE(recorder.WaitForState(JW_PLAYER_PAUSED));
  ASSERT_EQ(recorder.frames().size(), 1u);
  EXPECT_EQ(recorder.frames()[0].code.frame_number, 13u);
  EXPECT_NEAR(player->GetPosition(nullptr), 520, 1);
  EXPECT_EQ(player->Play(), 0);
  ASSERT_TRUE(recorder.WaitForState(JW_PLAYER_FINISHED));
  EXPECT_EQ(recorder.state_values(),
            (std::vector<int>{JW_PLAYER_PAUSED, JW_PLAYER_PLAYING, JW_PLAYER_FINISHED}));
  EXPECT_EQ(recorder.frames()[1].code.frame_number, 14u);
  jw_destroyJWMediaPlayer(&player);
}

// Every MJPEG picture is a key frame, so a fast seek lands on the target's
// frame as an accurate one does.
TEST_F(PlayerLibraryTest, SeekLandsOnTheTargetFrameInBothModes) {
  struct Case {
    const char* accurate;
    float seconds;
    uint32_t first_frame;
  };
  const Case kCases[] = {{"1", 0.92f, 23}, {"0", 0.92f, 23}, {"1", 0.1f, 2}, {"0", 0.1f, 2}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.accurate) + " " + std::to_string(c.seconds));
    PlayerRecorder recorder;
    JWMediaPlayer* player = NewPlayer(&recorder);
    player->SetOption("enable-accurate-seek", c.accurate, 4);
    ASSERT_EQ(player->Open(playlist_url_.c_str(), 14, 0, 0), 0);
    ASSERT_TRUE(recorder.WaitForState(JW_PLAYER_PAUSED));
    ASSERT_EQ(player->Seek(c.seconds), 0);
    ASSERT_TRUE(recorder.WaitForFrames(2));
    EXPECT_EQ(recorder.frames()[1].code.frame_number, c.first_frame);
    // Pause and resume around the seek keep the order of frames.
    player->Play();
    ASSERT_TRUE(recorder.WaitForState(JW_PLAYER_FINISHED));
    const auto frames = recorder.frames();
    for (size_t i = 2; i < frames.size(); ++i)
      EXPECT_EQ(frames[i].code.frame_number, frames[i - 1].code.frame_number + 1);
    jw_destroyJWMediaPlayer(&player);
  }
}

TEST_F(PlayerLibraryTest, DoubleSpeedAdvancesTwoFramesPerFrameShown) {
  PlayerRecorder recorder;
  JWMediaPlayer* player = NewPlayer(&recorder);
  ASSERT_EQ(player->SetSpeed(2.0f), 0);
  ASSERT_EQ(player->Open(playlist_url_.c_str(), 14, 0, 1), 0);
  ASSERT_TRUE(recorder.WaitForState(JW_PLAYER_FINISHED));
  const auto frames = recorder.frames();
  ASSERT_EQ(frames.size(), static_cast<size_t>(kFrames / 2));
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].code.frame_number, 2 * i);
    EXPECT_EQ(frames[i].pts, static_cast<int64_t>(80 * i));
  }
  jw_destroyJWMediaPlayer(&player);
}

TEST_F(PlayerLibraryTest, PauseStopsFramesUntilPlay) {
  kxplayer::script::SetClockScale(1);
  PlayerRecorder recorder;
  JWMediaPlayer* player = NewPlayer(&recorder);
  ASSERT_EQ(player->Open(playlist_url_.c_str(), 14, 0, 1), 0);
  ASSERT_TRUE(recorder.WaitForFrames(3));
  ASSERT_EQ(player->Pause(), 0);
  ASSERT_TRUE(recorder.WaitForState(JW_PLAYER_PAUSED));
  const size_t paused_at = recorder.frames().size();
  const float position = player->GetPosition(nullptr);
  kxplayer::script::SetClockScale(8);
  ASSERT_EQ(player->Play(), 0);
  ASSERT_TRUE(recorder.WaitForState(JW_PLAYER_FINISHED));
  const auto frames = recorder.frames();
  // The frame after the pause follows the last one shown before it.
  ASSERT_GT(frames.size(), paused_at);
  EXPECT_EQ(frames[paused_at].code.frame_number, frames[paused_at - 1].code.frame_number + 1);
  EXPECT_NEAR(frames[paused_at - 1].pts, position, 1);
  jw_destroyJWMediaPlayer(&player);
}

TEST_F(PlayerLibraryTest, ServerAnswersGiveTheirErrors) {
  struct Case {
    std::string name;
    std::string url;
    int error_type;
    int error_code;
  };
  auto status_url = [&](int status) {
    const std::string path = "/fail/" + std::to_string(status);
    server_.Serve("GET", path, zarn_testing::HttpResponse::Text(status, "no"));
    return server_.Url(path);
  };
  std::string corrupt = hls_.segments[0].second;
  corrupt.replace(700, 400, std::string(400, '\x5a'));
  corrupt.replace(200, 100, std::string(100, '\xff'));
  server_.ServeBody("/bad/corrupt.mjpeg", corrupt);
  server_.ServeBody("/bad/empty.mjpeg", "not a picture");
  zarn_testing::HttpRouteOptions slow;
  slow.delay = 3000ms;
  server_.ServeBody("/slow.mjpeg", hls_.segments[0].second, slow);
  const Case kCases[] = {
      {"404", status_url(404), JW_ERROR_HTTP, AVERROR_HTTP_NOT_FOUND},
      {"403", status_url(403), JW_ERROR_HTTP, AVERROR_HTTP_FORBIDDEN},
      {"401", status_url(401), JW_ERROR_HTTP, AVERROR_HTTP_UNAUTHORIZED},
      {"400", status_url(400), JW_ERROR_HTTP, AVERROR_HTTP_BAD_REQUEST},
      {"418", status_url(418), JW_ERROR_HTTP, AVERROR_HTTP_OTHER_4XX},
      {"500", status_url(500), JW_ERROR_HTTP, AVERROR_HTTP_SERVER_ERROR},
      {"503", status_url(503), JW_ERROR_HTTP, AVERROR_HTTP_SERVER_ERROR},
      {"refused", "http://127.0.0.1:1/x.m3u8", JW_ERROR_TRANSPORT, -ECONNREFUSED},
      {"time-out", server_.Url("/slow.mjpeg"), JW_ERROR_TRANSPORT, -ETIMEDOUT},
      {"corrupt jpeg", server_.Url("/bad/corrupt.mjpeg"), JW_ERROR_MEDIA, AVERROR_INVALIDDATA},
      {"no pictures", server_.Url("/bad/empty.mjpeg"), JW_ERROR_MEDIA, AVERROR_INVALIDDATA},
      {"file scheme", "file:///etc/passwd", JW_ERROR_URL, AVERROR_PROTOCOL_NOT_FOUND},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Only the time-out case has a short bound: a loaded machine may be slow
    // to answer the others.
    kxplayer::script::SetFetchTimeoutMs(c.name == "time-out" ? 300 : 5000);
    PlayerRecorder recorder;
    JWMediaPlayer* player = NewPlayer(&recorder);
    ASSERT_EQ(player->Open(c.url.c_str(), 14, 0, 1), 0);
    ASSERT_TRUE(recorder.WaitForState(JW_PLAYER_ERROR));
    int error_type = 0;
    int error_code = 0;
    std::string text;
    EXPECT_GE(player->GetErrorInfo(&error_type, &text, &error_code), 0);
    EXPECT_EQ(error_type, c.error_type);
    EXPECT_EQ(error_code, c.error_code);
    EXPECT_FALSE(text.empty());
    // Play on a failed player says so again; the player stays usable.
    player->Play();
    ASSERT_TRUE(recorder.WaitForState(JW_PLAYER_ERROR, 2));
    kxplayer::script::SetFetchTimeoutMs(5000);
    ASSERT_EQ(player->Open(playlist_url_.c_str(), 14, 0, 1), 0);
    ASSERT_TRUE(recorder.WaitForState(JW_PLAYER_FINISHED));
    jw_destroyJWMediaPlayer(&player);
  }
}

// What a player says of an open of |url| that fails.
struct OpenFailure {
  bool failed = false;  // the player reached its error state
  int type = 0;
  int code = 0;
  std::string text;
};

OpenFailure OpenThatFails(JWMediaPlayer* player, PlayerRecorder* recorder, const std::string& url) {
  OpenFailure failure;
  if (player->Open(url.c_str(), 14, 0, 1) != 0 || !recorder->WaitForState(JW_PLAYER_ERROR))
    return failure;
  failure.failed = player->GetErrorInfo(&failure.type, &failure.text, &failure.code) >= 0;
  return failure;
}

// A baseline grey JPEG of |width| x |height| whose every block is flat grey: with Huffman tables
// of one one-bit code each, a block costs two bits, so a picture of hundreds of megapixels is a
// file of a megabyte, every pixel of which a decoder writes.
std::string FlatGreyJpeg(int width, int height) {
  std::string jpeg("\xFF\xD8", 2);
  auto segment = [&jpeg](char marker, const std::string& body) {
    const size_t length = body.size() + 2;
    jpeg += '\xFF';
    jpeg += marker;
    jpeg += static_cast<char>(length >> 8);
    jpeg += static_cast<char>(length & 0xFF);
    jpeg += body;
  };
  auto two = [](int value) {
    return std::string{static_cast<char>(value >> 8), static_cast<char>(value & 0xFF)};
  };
  segment('\xDB', std::string(1, '\0') + std::string(64, '\x01'));  // quantisation table 0
  segment('\xC0', "\x08" + two(height) + two(width) + std::string("\x01\x01\x11\x00", 4));
  // One code of one bit each: DC difference category 0, and the AC end of block.
  const std::string one_code = std::string(1, '\x01') + std::string(15, '\0') + std::string(1, '\0');
  segment('\xC4', std::string(1, '\x00') + one_code);
  segment('\xC4', std::string(1, '\x10') + one_code);
  segment('\xDA', std::string("\x01\x01\x00\x00\x3F\x00", 6));
  const size_t blocks = static_cast<size_t>((width + 7) / 8) * ((height + 7) / 8);
  jpeg += std::string((blocks * 2 + 7) / 8, '\0');
  jpeg += "\xFF\xD9";
  return jpeg;
}

// A picture whose header claims a size past the player's bound is refused before the decoder
// sizes a buffer from it: the first picture of a stream (decoded while the stream is looked at)
// and one that changes the size in the middle. A 16000 x 16000 picture of a megabyte made the
// decoder take 256 MB and write all of it.
TEST_F(PlayerLibraryTest, APictureClaimingGigabytesFailsWithinAPeak) {
  // The player's own memory and one picture at the bound: far below what the claim would take.
  constexpr long kPeakGrowthBoundKib = 96 * 1024;
  const std::string claimed = FlatGreyJpeg(16000, 16000);
  const std::string small = FlatGreyJpeg(64, 64);
  struct Case {
    const char* name;
    std::string segment;
  } const kCases[] = {
      {"first picture", claimed},
      {"size changed inside the stream", small + small + claimed},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    server_.ServeBody("/claimed.mjpeg", c.segment);
    ASSERT_TRUE(zarn_testing::ResetPeak());
    const long before = zarn_testing::StatusKib(0, "VmHWM:");
    PlayerRecorder recorder;
    JWMediaPlayer* player = NewPlayer(&recorder);
    const OpenFailure failure = OpenThatFails(player, &recorder, server_.Url("/claimed.mjpeg"));
    ASSERT_TRUE(failure.failed);
    EXPECT_EQ(failure.type, JW_ERROR_MEDIA) << failure.text;
    EXPECT_LT(zarn_testing::StatusKib(0, "VmHWM:") - before, kPeakGrowthBoundKib);
    // An honest list plays afterwards on the same player.
    ASSERT_EQ(player->Open(playlist_url_.c_str(), 14, 0, 1), 0);
    ASSERT_TRUE(recorder.WaitForState(JW_PLAYER_FINISHED));
    jw_destroyJWMediaPlayer(&player);
  }
}

// Over https the server is verified: against the system's store the loopback
// server's own authority is unknown and the open fails; trusted through the
// CA settings, the same list plays.
TEST_F(PlayerLibraryTest, HttpsVerifiesTheServerAgainstTheCaSettings) {
  zarn_testing::HttpTestServer secure(zarn_testing::HttpTestServer::Scheme::kHttps);
  ASSERT_EQ(secure.Start(), zarn_testing::HttpTestServer::kOk);
  const std::string url = secure.Url(zarn_testing::ServeHls(&secure, "/media", "one", hls_));
  zarn_testing::TempFolder folder;
  const std::string ca = folder.Path("ca.pem");
  ASSERT_EQ(secure.WriteCaCertificate(ca), zarn_testing::HttpTestServer::kOk);

  {
    PlayerRecorder recorder;
    JWMediaPlayer* player = NewPlayer(&recorder);
    const OpenFailure failure = OpenThatFails(player, &recorder, url);
    ASSERT_TRUE(failure.failed);
    EXPECT_EQ(failure.type, JW_ERROR_TRANSPORT);
    EXPECT_TRUE(recorder.frames().empty());
    jw_destroyJWMediaPlayer(&player);
  }

  kxplayer::script::SetCaSettings(ca, "");
  PlayerRecorder recorder;
  JWMediaPlayer* player = NewPlayer(&recorder);
  ASSERT_EQ(player->Open(url.c_str(), 14, 0, 1), 0);
  ASSERT_TRUE(recorder.WaitForState(JW_PLAYER_FINISHED));
  const auto frames = recorder.frames();
  ASSERT_EQ(frames.size(), static_cast<size_t>(kFrames));
  EXPECT_EQ(frames.back().code.file_number, kFile);
  EXPECT_EQ(frames.back().code.frame_number, static_cast<uint32_t>(kFrames - 1));
  jw_destroyJWMediaPlayer(&player);
}

TEST_F(PlayerLibraryTest, HostilePlaylistsFailWithoutHarm) {
  std::string many = "#EXTM3U\n";
  for (int i = 0; i < 6000; ++i)
    many += "#EXTINF:1,\ns" + std::to_string(i) + ".mjpeg\n";
  const std::pair<std::string, std::string> kCases[] = {
      {"huge", "#EXTM3U\n#EXTINF:1e300,\na.mjpeg\n"},
      {"negative", "#EXTM3U\n#EXTINF:-4,\na.mjpeg\n"},
      {"nan", "#EXTM3U\n#EXTINF:nan,\na.mjpeg\n"},
      {"no-duration", "#EXTM3U\na.mjpeg\n"},
      {"empty", "#EXTM3U\n#EXT-X-ENDLIST\n"},
      {"endless", many},
      {"bad-rate", "#EXTM3U\n#EXT-X-KX-FRAME-RATE:0\n#EXTINF:1,\na.mjpeg\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.first);
    server_.ServeBody("/hostile/" + c.first + ".m3u8", c.second);
    PlayerRecorder recorder;
    JWMediaPlayer* player = NewPlayer(&recorder);
    const std::string url = server_.Url("/hostile/" + c.first + ".m3u8");
    ASSERT_EQ(player->Open(url.c_str(), 14, 0, 1), 0);
    ASSERT_TRUE(recorder.WaitForState(JW_PLAYER_ERROR));
    int error_type = 0;
    player->GetErrorInfo(&error_type, nullptr, nullptr);
    EXPECT_EQ(error_type, JW_ERROR_MEDIA);
    jw_destroyJWMediaPlayer(&player);
  }
}

TEST_F(PlayerLibraryTest, CallbacksRunOnLibraryThreadsExceptTheScriptedStop) {
  PlayerRecorder recorder;
  JWMediaPlayer* player = NewPlayer(&recorder);
  ASSERT_EQ(player->Open(playlist_url_.c_str(), 14, 0, 1), 0);
  ASSERT_TRUE(recorder.WaitForFrames(2));
  player->Stop();
  kxplayer::script::SetSynchronousStop(true);
  player->Stop();
  // The synchronous report has come back before Stop returned.
  const auto states = recorder.states();
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.back().state, JW_PLAYER_STOPPED);
  EXPECT_EQ(states.back().thread, std::this_thread::get_id());
  for (size_t i = 0; i + 1 < states.size(); ++i)
    EXPECT_NE(states[i].thread, std::this_thread::get_id());
  for (const SeenFrame& frame : recorder.frames())
    EXPECT_NE(frame.thread, std::this_thread::get_id());
  jw_destroyJWMediaPlayer(&player);
}

TEST_F(PlayerLibraryTest, DestroyDuringPlaybackEndsEveryCallback) {
  kxplayer::script::SetClockScale(1);
  for (int round = 0; round < 5; ++round) {
    PlayerRecorder recorder;
    JWMediaPlayer* player = NewPlayer(&recorder);
    ASSERT_EQ(player->Open(playlist_url_.c_str(), 14, 0, 1), 0);
    ASSERT_TRUE(recorder.WaitForFrames(static_cast<size_t>(1 + round)));
    jw_destroyJWMediaPlayer(&player);
    const size_t frames = recorder.frames().size();
    const size_t states = recorder.states().size();
    // A player made after the destroy plays to its end, and meanwhile the
    // destroyed one added nothing.
    PlayerRecorder later;
    JWMediaPlayer* next = NewPlayer(&later);
    kxplayer::script::SetClockScale(8);
    ASSERT_EQ(next->Open(playlist_url_.c_str(), 14, 0, 1), 0);
    ASSERT_TRUE(later.WaitForState(JW_PLAYER_FINISHED));
    jw_destroyJWMediaPlayer(&next);
    kxplayer::script::SetClockScale(1);
    EXPECT_EQ(recorder.frames().size(), frames);
    EXPECT_EQ(recorder.states().size(), states);
  }
}

struct PreloadRecorder {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<int, int>> states;  // (state, tryCount)
  static void OnPreload(void* context, int state, JWPreloadItem* item) {
    auto* self = static_cast<PreloadRecorder*>(context);
    std::lock_guard<std::mutex> lock(self->mutex);
    self->states.emplace_back(state, item ? item->tryCount : -1);
    self->changed.notify_all();
  }
  bool WaitFor(int state) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, 15s, [&] {
      for (auto& s : states)
        if (s.first == state)
          return true;
      return false;
    });
  }
};

JWPreloadItem Item(const std::string& url, int64_t start, int64_t duration) {
  JWPreloadItem item{};
  snprintf(item.url, sizeof(item.url), "%s", url.c_str());
  item.startPos = start;
  item.duration = duration;
  return item;
}

TEST_F(PlayerLibraryTest, PreloadFillsTheCacheAndPlayersReadIt) {
  zarn_testing::TempFolder cache;
  ASSERT_EQ(jwSetHlsCache(cache.Path("c").c_str(), 10), 0);
  JWCacheMediaInfo before = jwGetHLSCacheMediaInfo(playlist_url_.c_str(), 0, 0);
  EXPECT_EQ(before.is_cache, 0);

  // A span that covers only the first two segments.
  PreloadRecorder preload;
  JWPreloadItem item = Item(playlist_url_, 0, 700);
  ASSERT_EQ(jwHlsPreloadStart(&preload, &item, 1, 1, &PreloadRecorder::OnPreload), 0);
  ASSERT_TRUE(preload.WaitFor(JW_PRELOAD_DONE));
  EXPECT_EQ(preload.states, (std::vector<std::pair<int, int>>{{JW_PRELOAD_LOADING, 0},
                                                                {JW_PRELOAD_DONE, 1}}));
  JWCacheMediaInfo after = jwGetHLSCacheMediaInfo(playlist_url_.c_str(), 0, 0);
  EXPECT_EQ(after.is_cache, 1);
  EXPECT_EQ(after.start_pos, 0);
  EXPECT_EQ(after.duration, 800);
  EXPECT_EQ(after.isFinish, 1);
  EXPECT_EQ(server_.RequestCount("/media/one_2.mjpeg"), 0u);
  // No URL text in the cache's file names.
  for (const auto& entry : std::filesystem::directory_iterator(cache.Path("c")))
    EXPECT_EQ(entry.path().filename().string().find("one"), std::string::npos);

  server_.ClearRequests();
  PlayerRecorder recorder;
  JWMediaPlayer* player = NewPlayer(&recorder);
  ASSERT_EQ(player->Open(playlist_url_.c_str(), 14, 0, 1), 0);
  ASSERT_TRUE(recorder.WaitForState(JW_PLAYER_FINISHED));
  jw_destroyJWMediaPlayer(&player);
  EXPECT_EQ(server_.RequestCount("/media/one.m3u8"), 0u);
  EXPECT_EQ(server_.RequestCount("/media/one_0.mjpeg"), 0u);
  EXPECT_EQ(server_.RequestCount("/media/one_2.mjpeg"), 1u);
}

TEST_F(PlayerLibraryTest, CacheSizeEvictsTheLeastRecentlyUsed) {
  zarn_testing::TempFolder cache;
  // Segments of 2 s at 320x240 are a few hundred kB each: 1 MB holds some.
  zarn_testing::HlsMedia big = zarn_testing::MakeHls(2, "big", 6, 2.0);
  const std::string url = server_.Url(zarn_testing::ServeHls(&server_, "/big", "big", big));
  ASSERT_EQ(jwSetHlsCache(cache.Path("c").c_str(), 1), 0);
  PreloadRecorder preload;
  JWPreloadItem item = Item(url, 0, 0);
  ASSERT_EQ(jwHlsPreloadStart(&preload, &item, 1, 1, &PreloadRecorder::OnPreload), 0);
  ASSERT_TRUE(preload.WaitFor(JW_PRELOAD_DONE));
  uint64_t total = 0;
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(cache.Path("c"))) {
    total += entry.file_size();
    ++files;
  }
  EXPECT_LE(total, 1024u * 1024u);
  EXPECT_LT(files, 7u);
  // The newest segment stays; the playlist, fetched first, left first.
  server_.ClearRequests();
  PlayerRecorder recorder;
  JWMediaPlayer* player = NewPlayer(&recorder);
  ASSERT_EQ(player->Open(url.c_str(), 14, 10.5f, 0), 0);
  ASSERT_TRUE(recorder.WaitForState(JW_PLAYER_PAUSED));
  jw_destroyJWMediaPlayer(&player);
  EXPECT_EQ(server_.RequestCount("/big/big.m3u8"), 1u);
  EXPECT_EQ(server_.RequestCount("/big/big_5.mjpeg"), 0u);
}

TEST_F(PlayerLibraryTest, PreloadStopDuringASlowPreloadEndsItsCallbacks) {
  zarn_testing::TempFolder cache;
  ASSERT_EQ(jwSetHlsCache(cache.Path("c").c_str(), 10), 0);
  kxplayer::script::SetUrlDelay(server_.Url("/media/one_1.mjpeg"), 20000);
  PreloadRecorder preload;
  JWPreloadItem items[2] = {Item(playlist_url_, 0, 0), Item(playlist_url_, 0, 0)};
  ASSERT_EQ(jwHlsPreloadStart(&preload, items, 2, 1, &PreloadRecorder::OnPreload), 0);
  ASSERT_TRUE(preload.WaitFor(JW_PRELOAD_LOADING));
  ASSERT_TRUE(server_.WaitForRequests("/media/one_0.mjpeg", 1, 10s));
  EXPECT_EQ(jwHlsPreloadStop(), 0);
  std::vector<std::pair<int, int>> seen;
  {
    std::lock_guard<std::mutex> lock(preload.mutex);
    seen = preload.states;
  }
  EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{JW_PRELOAD_LOADING, 0}}));
  EXPECT_EQ(kxplayer::script::LiveThreadCount(), 0);
}

// A page that preloads again and again while the server stalls: the
// preloads wait on a small pool of threads in a bounded queue, and the calls
// past it get the failure answer. A thread per call held 300 threads.
TEST_F(PlayerLibraryTest, PreloadsPastTheQueueAreRefusedWithoutThreads) {
  // Two workers and sixteen waiting (the library's bounds).
  constexpr int kWorkers = 2;
  constexpr int kQueued = 16;
  kxplayer::script::SetUrlDelay(playlist_url_, 60000);
  PreloadRecorder preload;
  JWPreloadItem item = Item(playlist_url_, 0, 0);
  int accepted = 0;
  int busy = 0;
  for (int i = 0; i < 300; ++i) {
    const int result = jwHlsPreloadStart(&preload, &item, 1, 1, &PreloadRecorder::OnPreload);
    accepted += result == JW_OK;
    busy += result == JW_ERROR_BUSY;
  }
  // The workers may not have taken their first runs from the queue yet.
  EXPECT_GE(accepted, kQueued);
  EXPECT_LE(accepted, kQueued + kWorkers);
  EXPECT_EQ(accepted + busy, 300);
  EXPECT_LE(kxplayer::script::LiveThreadCount(), kWorkers);
  // A stop ends the stalled ones at once; the queue takes preloads again.
  EXPECT_EQ(jwHlsPreloadStop(), 0);
  EXPECT_EQ(kxplayer::script::LiveThreadCount(), 0);
  kxplayer::script::SetUrlDelay(playlist_url_, 0);
  PreloadRecorder after;
  EXPECT_EQ(jwHlsPreloadStart(&after, &item, 1, 1, &PreloadRecorder::OnPreload), JW_OK);
  EXPECT_TRUE(after.WaitFor(JW_PRELOAD_DONE));
}

// A preload callback may stop the preloads and start others: it runs on a
// worker of the library, which must not wait for itself.
TEST_F(PlayerLibraryTest, APreloadCallbackMayStopAndStartPreloads) {
  struct Restarter {
    std::mutex mutex;
    std::condition_variable changed;
    JWPreloadItem item{};
    int done = 0;
    static void On(void* context, int state, JWPreloadItem*) {
      auto* self = static_cast<Restarter*>(context);
      if (state == JW_PRELOAD_LOADING)
        return;
      int done;
      {
        // The test ends once it sees the second: nothing of it is touched
        // after this lock.
        std::lock_guard<std::mutex> lock(self->mutex);
        done = ++self->done;
        self->changed.notify_all();
      }
      if (done == 1) {
        jwHlsPreloadStop();
        jwHlsPreloadStart(self, &self->item, 1, 1, &Restarter::On);
      }
    }
  } restarter;
  restarter.item = Item(playlist_url_, 0, 0);
  ASSERT_EQ(jwHlsPreloadStart(&restarter, &restarter.item, 1, 1, &Restarter::On), JW_OK);
  std::unique_lock<std::mutex> lock(restarter.mutex);
  EXPECT_TRUE(restarter.changed.wait_for(lock, 15s, [&] { return restarter.done == 2; }));
}

TEST_F(PlayerLibraryTest, LoginChecksItsTextsAndReportsOnALibraryThread) {
  struct Login {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<int, std::thread::id>> states;
    static void On(int state, int, void* context) {
      auto* self = static_cast<Login*>(context);
      std::lock_guard<std::mutex> lock(self->mutex);
      self->states.emplace_back(state, std::this_thread::get_id());
      self->changed.notify_all();
    }
  } login;
  EXPECT_EQ(jw_jwLogin("app", "", "jw", "pw", &Login::On, "dev", &login), JW_ERROR_ARGUMENT);
  kxplayer::script::SetLogin(0, JW_LOGIN_REFUSED, true);
  EXPECT_EQ(jw_jwLogin("app", "ak-secret", "jw", "pw-secret", &Login::On, "dev", &login), 0);
  // Reported before the call returned, on another thread.
  ASSERT_EQ(login.states.size(), 1u);
  EXPECT_EQ(login.states[0].first, JW_LOGIN_REFUSED);
  EXPECT_NE(login.states[0].second, std::this_thread::get_id());
  kxplayer::script::SetLogin(-7, 0, false);
  EXPECT_EQ(jw_jwLogin("app", "ak", "jw", "pw", &Login::On, "dev", &login), -7);
  EXPECT_EQ(jw_jwLogout(), 0);
  for (const std::string& line : kxplayer::script::CallLog()) {
    EXPECT_EQ(line.find("secret"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace kxplayer_test
