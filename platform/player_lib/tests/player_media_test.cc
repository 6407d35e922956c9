// The player library over real lesson media made in the test: H.264/AAC as
// HLS with MPEG-TS or fragmented MP4 segments (clear and AES-128), MP4, a
// master playlist.
#include <dlfcn.h>
#include <malloc.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "platform/base/whole_file.h"
#include "platform/player_lib/kxplayer.h"
#include "platform/player_lib/kxplayer_script.h"
#include "platform/player_lib/tests/player_recorder.h"
#include "testing/http/http_test_server.h"
#include "testing/media/encoded_media.h"
#include "testing/media/test_media.h"
#include "testing/support/temp_folder.h"

namespace kxplayer_test {
namespace {

using namespace std::chrono_literals;
using zarn_testing::EncodedKind;

// Two seconds at 25 fps, a key frame (and an HLS segment) every second.
constexpr int kFile = 7;
constexpr int kFrames = 50;

struct Stream {
  const char* name;
  EncodedKind kind;
  bool aes128;
};
const Stream kStreams[] = {
    {"ts", EncodedKind::kHlsTs, false},
    {"fmp4", EncodedKind::kHlsFmp4, false},
    {"mp4", EncodedKind::kMp4, false},
    {"aes", EncodedKind::kHlsTs, true},
};

class PlayerMediaTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    media_ = new std::map<std::string, zarn_testing::EncodedMedia>();
    for (const Stream& stream : kStreams) {
      zarn_testing::EncodedMediaOptions options;
      options.file_number = kFile;
      options.frame_count = kFrames;
      options.aes128 = stream.aes128;
      std::string error;
      ASSERT_TRUE(zarn_testing::MakeEncodedMedia(stream.kind, stream.name, options,
                                                 &(*media_)[stream.name], &error))
          << stream.name << ": " << error;
    }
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
    for (const auto& entry : *media_)
      urls_[entry.first] =
          server_.Url(zarn_testing::ServeEncodedMedia(&server_, "/" + entry.first, entry.second));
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

  // Serves a file of the test's pictures with B pictures, which the decoder
  // keeps as references after they are shown; its URL, or empty on failure.
  std::string ServeWithBPictures(EncodedKind kind, const std::string& name) {
    zarn_testing::EncodedMediaOptions options;
    options.file_number = kFile;
    options.frame_count = kFrames;
    options.audio = false;
    options.b_frames = 3;
    zarn_testing::EncodedMedia media;
    std::string error;
    if (!zarn_testing::MakeEncodedMedia(kind, name, options, &media, &error)) {
      ADD_FAILURE() << name << ": " << error;
      return std::string();
    }
    return server_.Url(zarn_testing::ServeEncodedMedia(&server_, "/" + name, media));
  }

  static std::map<std::string, zarn_testing::EncodedMedia>* media_;
  zarn_testing::HttpTestServer server_;
  std::map<std::string, std::string> urls_;
};

std::map<std::string, zarn_testing::EncodedMedia>* PlayerMediaTest::media_ = nullptr;

TEST_F(PlayerMediaTest, EveryKindPlaysEveryFrameInOrder) {
  for (const Stream& stream : kStreams) {
    SCOPED_TRACE(stream.name);
    PlayerRecorder recorder;
    JWMediaPlayer* player = NewPlayer(&recorder);
    ASSERT_EQ(player->Open(urls_[stream.name].c_str(), 14, 0, 1), 0);
    ASSERT_TRUE(recorder.WaitForState(JW_PLAYER_FINISHED));
    const auto frames = recorder.frames();
    ASSERT_EQ(frames.size(), static_cast<size_t>(kFrames));
    for (size_t i = 0; i < frames.size(); ++i) {
      ASSERT_TRUE(frames[i].code.found) << i;
      EXPECT_EQ(frames[i].code.file_number, kFile);
      EXPECT_EQ(frames[i].code.frame_number, i);
      EXPECT_EQ(frames[i].pts, static_cast<int64_t>(40 * i));
    }
    EXPECT_EQ(player->GetDuration(nullptr), 2000);
    EXPECT_EQ(player->GetFrameCount(nullptr), kFrames);
    jw_destroyJWMediaPlayer(&player);
  }
}

// The planes the callback gets are writable. What it writes reaches no later
// picture, though B pictures are predicted from pictures shown before them,
// nor a later showing of the same picture (at half speed each picture is
// shown twice).
TEST_F(PlayerMediaTest, PicturesWrittenOverByTheCallbackLeaveLaterOnesIntact) {
  const EncodedKind kKinds[] = {EncodedKind::kMp4, EncodedKind::kHlsTs};
  struct Case {
    float speed;
    size_t showings;
  };
  const Case kCases[] = {{1.0f, 1}, {0.5f, 2}};
  for (EncodedKind kind : kKinds) {
    const std::string name = kind == EncodedKind::kMp4 ? "b-mp4" : "b-ts";
    const std::string url = ServeWithBPictures(kind, name);
    ASSERT_FALSE(url.empty());
    for (const Case& c : kCases) {
      SCOPED_TRACE(name + " speed " + std::to_string(c.speed));
      PlayerRecorder recorder;
      recorder.WriteOverPictures();
      JWMediaPlayer* player = NewPlayer(&recorder);
      ASSERT_EQ(player->SetSpeed(c.speed), 0);
      ASSERT_EQ(player->Open(url.c_str(), 14, 0, 1), 0);
      ASSERT_TRUE(recorder.WaitForState(JW_PLAYER_FINISHED));
      const auto frames = recorder.frames();
      jw_destroyJWMediaPlayer(&player);
      ASSERT_EQ(frames.size(), kFrames * c.showings);
      for (size_t i = 0; i < frames.size(); ++i) {
        ASSERT_TRUE(frames[i].code.found) << i;
        EXPECT_EQ(frames[i].code.frame_number, i / c.showings) << i;
      }
    }
  }
}

// A picture the callback has had in place, and so may have written over, is
// shown again where playback did not foresee it when it went out: after a
// slow-down, and at an accurate seek to it while paused. That showing is the
// picture as decoded, not what the callback left in it.
TEST_F(PlayerMediaTest, PicturesShownAgainUnforeseenAreAsDecoded) {
  const std::string url = ServeWithBPictures(EncodedKind::kMp4, "again");
  ASSERT_FALSE(url.empty());
  {
    SCOPED_TRACE("slow-down");
    PlayerRecorder recorder;
    recorder.WriteOverPictures();
    JWMediaPlayer* player = NewPlayer(&recorder);
    ASSERT_EQ(player->Open(url.c_str(), 14, 0, 1), 0);
    ASSERT_TRUE(recorder.WaitForFrames(10));
    ASSERT_EQ(player->SetSpeed(0.5f), 0);
    ASSERT_TRUE(recorder.WaitForState(JW_PLAYER_FINISHED));
    const auto frames = recorder.frames();
    jw_destroyJWMediaPlayer(&player);
    size_t repeats = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
      ASSERT_TRUE(frames[i].code.found) << i;
      if (i > 0) {
        ASSERT_GE(frames[i].code.frame_number, frames[i - 1].code.frame_number) << i;
        repeats += frames[i].code.frame_number == frames[i - 1].code.frame_number;
      }
    }
    EXPECT_GT(repeats, 0u);  // the slow-down took effect
  }
  {
    SCOPED_TRACE("seek to the picture shown");
    PlayerRecorder recorder;
    recorder.WriteOverPictures();
    JWMediaPlayer* player = NewPlayer(&recorder);
    ASSERT_EQ(player->SetOption("enable-accurate-seek", "1", 1), 0);
    ASSERT_EQ(player->Open(url.c_str(), 14, 0, 1), 0);
    ASSERT_TRUE(recorder.WaitForFrames(10));
    ASSERT_EQ(player->Pause(), 0);
    ASSERT_TRUE(recorder.WaitForState(JW_PLAYER_PAUSED));
    const auto shown = recorder.frames();
    ASSERT_TRUE(shown.back().code.found);
    ASSERT_EQ(player->Seek(player->GetPosition(nullptr) / 1000.0f), 0);
    ASSERT_TRUE(recorder.WaitForFrames(shown.size() + 1));
    const auto frames = recorder.frames();
    jw_destroyJWMediaPlayer(&player);
    ASSERT_TRUE(frames[shown.size()].code.found);
    EXPECT_EQ(frames[shown.size()].code.frame_number, shown.back().code.frame_number);
  }
}

// Playback steps by a frame's duration, which 30 and 24 frames a second do
// not give in whole milliseconds: the end of the file is still the end, not a
// step short of it that shows the last picture once more, and the start of a
// segment is its start, not a step short of it that shows the last picture of
// the segment before once more in place of the segment's first.
TEST_F(PlayerMediaTest, EveryPictureIsShownOnceWhenStepsAreNotWholeMilliseconds) {
  struct Case {
    EncodedKind kind;
    int frame_rate;
    int frame_count;
  };
  const Case kCases[] = {
      {EncodedKind::kMp4, 30, 60},
      {EncodedKind::kMp4, 24, 27},
      {EncodedKind::kHlsTs, 30, 90},
      {EncodedKind::kHlsFmp4, 24, 72},
  };
  for (const Case& c : kCases) {
    const std::string name = std::string(c.kind == EncodedKind::kMp4 ? "mp4" : "hls") + "-rate-" +
                             std::to_string(c.frame_rate);
    SCOPED_TRACE(name + ", " + std::to_string(c.frame_count) + " pictures");
    zarn_testing::EncodedMediaOptions options;
    options.file_number = kFile;
    options.frame_rate = c.frame_rate;
    options.frame_count = c.frame_count;
    options.audio = false;
    zarn_testing::EncodedMedia media;
    std::string error;
    ASSERT_TRUE(zarn_testing::MakeEncodedMedia(c.kind, name, options, &media, &error)) << error;
    const std::string url =
        server_.Url(zarn_testing::ServeEncodedMedia(&server_, "/" + name, media));
    PlayerRecorder recorder;
    JWMediaPlayer* player = NewPlayer(&recorder);
    ASSERT_EQ(player->Open(url.c_str(), 14, 0, 1), 0);
    ASSERT_TRUE(recorder.WaitForState(JW_PLAYER_FINISHED));
    const auto frames = recorder.frames();
    jw_destroyJWMediaPlayer(&player);
    ASSERT_EQ(frames.size(), static_cast<size_t>(c.frame_count));
    for (size_t i = 0; i < frames.size(); ++i) {
      ASSERT_TRUE(frames[i].code.found) << i;
      EXPECT_EQ(frames[i].code.frame_number, i);
    }
  }
}

// A fast seek lands on the key frame at or before the target and reports
// where it landed; an accurate one on the target's own frame. Each mode's
// seeks go to one player in turn: forward within the first segment (from
// the start), forward into the next, back to the start, and then playback
// goes on to the end in order. (A player for each seek opened every segment
// and played the whole file once more for each; under a thread sanitizer
// on a loaded machine that ran past the test's time bound.)
TEST_F(PlayerMediaTest, SeekLandsOnTheKeyFrameOrTheFrame) {
  struct Seek {
    float seconds;
    uint32_t frame;
    float position;
  };
  struct Case {
    const char* accurate;
    Seek seeks[2];
  };
  const Case kCases[] = {
      {"0", {{0.3f, 0, 0}, {1.5f, 25, 1000}}},
      {"1", {{0.3f, 7, 280}, {1.5f, 37, 1480}}},
  };
  for (const Stream& stream : kStreams) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(stream.name) + " accurate " + c.accurate);
      PlayerRecorder recorder;
      JWMediaPlayer* player = NewPlayer(&recorder);
      player->SetOption("enable-accurate-seek", c.accurate, 4);
      ASSERT_EQ(player->Open(urls_[stream.name].c_str(), 14, 0, 0), 0);
      ASSERT_TRUE(recorder.WaitForState(JW_PLAYER_PAUSED));
      size_t shown = 1;
      for (const Seek& seek : c.seeks) {
        SCOPED_TRACE(seek.seconds);
        ASSERT_EQ(player->Seek(seek.seconds), 0);
        ASSERT_TRUE(recorder.WaitForFrames(++shown));
        EXPECT_EQ(recorder.frames()[shown - 1].code.frame_number, seek.frame);
        EXPECT_NEAR(player->GetPosition(nullptr), seek.position, 1);
      }
      // Backwards to the start, then on to the end in order.
      ASSERT_EQ(player->Seek(0), 0);
      ASSERT_TRUE(recorder.WaitForFrames(++shown));
      EXPECT_EQ(recorder.frames()[shown - 1].code.frame_number, 0u);
      player->Play();
      ASSERT_TRUE(recorder.WaitForState(JW_PLAYER_FINISHED));
      const auto frames = recorder.frames();
      ASSERT_EQ(frames.size(), static_cast<size_t>(kFrames) + shown - 1);
      for (size_t i = shown; i < frames.size(); ++i)
        EXPECT_EQ(frames[i].code.frame_number, frames[i - 1].code.frame_number + 1);
      jw_destroyJWMediaPlayer(&player);
    }
  }
}

TEST_F(PlayerMediaTest, MasterPlaylistPlaysTheBestVariantAndReportsAMissingOne) {
  server_.ServeBody("/master/good.m3u8",
                    zarn_testing::MakeMasterPlaylist({{"/mp4/mp4.mp4", 100000},
                                                      {"/fmp4/fmp4.m3u8", 900000},
                                                      {"/ts/ts.m3u8", 500000}}));
  server_.ServeBody("/master/broken.m3u8",
                    zarn_testing::MakeMasterPlaylist(
                        {{"/ts/ts.m3u8", 500000}, {"/missing/high.m3u8", 900000}}));
  {
    PlayerRecorder recorder;
    JWMediaPlayer* player = NewPlayer(&recorder);
    ASSERT_EQ(player->Open(server_.Url("/master/good.m3u8").c_str(), 14, 0, 1), 0);
    ASSERT_TRUE(recorder.WaitForState(JW_PLAYER_FINISHED));
    EXPECT_EQ(recorder.frames().size(), static_cast<size_t>(kFrames));
    EXPECT_GE(server_.RequestCount("/fmp4/fmp4_init.mp4"), 1u);
    EXPECT_EQ(server_.RequestCount("/ts/ts.m3u8"), 0u);
    jw_destroyJWMediaPlayer(&player);
  }
  PlayerRecorder recorder;
  JWMediaPlayer* player = NewPlayer(&recorder);
  ASSERT_EQ(player->Open(server_.Url("/master/broken.m3u8").c_str(), 14, 0, 1), 0);
  ASSERT_TRUE(recorder.WaitForState(JW_PLAYER_ERROR));
  int error_type = 0;
  int error_code = 0;
  player->GetErrorInfo(&error_type, nullptr, &error_code);
  EXPECT_EQ(error_type, JW_ERROR_HTTP);
  EXPECT_EQ(error_code, AVERROR_HTTP_NOT_FOUND);
  jw_destroyJWMediaPlayer(&player);
}

TEST_F(PlayerMediaTest, DamagedMediaFailsAsMedia) {
  std::string cut = (*media_)["mp4"].entry_bytes();
  cut.resize(cut.size() / 3);
  std::string wrong_key_playlist = (*media_)["aes"].entry_bytes();
  server_.ServeBody("/bad/cut.mp4", cut);
  server_.ServeBody("/aes/aes.key", "fedcba9876543210");  // a key that does not fit
  const std::pair<std::string, std::string> kCases[] = {
      {"cut mp4", server_.Url("/bad/cut.mp4")},
      {"wrong key", urls_["aes"]},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.first);
    PlayerRecorder recorder;
    JWMediaPlayer* player = NewPlayer(&recorder);
    ASSERT_EQ(player->Open(c.second.c_str(), 14, 0, 1), 0);
    ASSERT_TRUE(recorder.WaitForState(JW_PLAYER_ERROR));
    int error_type = 0;
    int error_code = 0;
    player->GetErrorInfo(&error_type, nullptr, &error_code);
    EXPECT_EQ(error_type, JW_ERROR_MEDIA);
    EXPECT_EQ(error_code, AVERROR_INVALIDDATA);
    jw_destroyJWMediaPlayer(&player);
  }
}

// A segment that is itself a playlist (or a file that names others) makes
// FFmpeg fetch nothing: every byte comes through the library's transport.
TEST_F(PlayerMediaTest, MediaBytesOpenNoOtherFiles) {
  const std::string secret = server_.Url("/secret/secret.ts");
  server_.ServeBody("/secret/secret.ts", (*media_)["ts"].files[1].second);
  server_.ServeBody("/nested/inner.ts", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" +
                                            secret + "\n#EXT-X-ENDLIST\n");
  server_.ServeBody("/nested/outer.m3u8", "#EXTM3U\n#EXTINF:1,\ninner.ts\n#EXT-X-ENDLIST\n");
  server_.ServeBody("/nested/list.ffconcat", "ffconcat version 1.0\nfile " + secret + "\n");
  for (const char* path : {"/nested/outer.m3u8", "/nested/list.ffconcat"}) {
    SCOPED_TRACE(path);
    PlayerRecorder recorder;
    JWMediaPlayer* player = NewPlayer(&recorder);
    ASSERT_EQ(player->Open(server_.Url(path).c_str(), 14, 0, 1), 0);
    ASSERT_TRUE(recorder.WaitForState(JW_PLAYER_ERROR));
    int error_type = 0;
    player->GetErrorInfo(&error_type, nullptr, nullptr);
    EXPECT_EQ(error_type, JW_ERROR_MEDIA);
    jw_destroyJWMediaPlayer(&player);
  }
  EXPECT_EQ(server_.RequestCount("/secret/secret.ts"), 0u);
}

TEST_F(PlayerMediaTest, PlaybackReadsPreloadedSegmentsFromTheCache) {
  for (const char* name : {"ts", "fmp4", "aes"}) {
    SCOPED_TRACE(name);
    zarn_testing::TempFolder cache;
    ASSERT_EQ(jwSetHlsCache(cache.Path("c").c_str(), 20), 0);
    struct Done {
      std::mutex mutex;
      std::condition_variable changed;
      int state = 0;
      static void On(void* context, int state, JWPreloadItem*) {
        auto* self = static_cast<Done*>(context);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->state = state;
        self->changed.notify_all();
      }
    } done;
    JWPreloadItem item{};
    snprintf(item.url, sizeof(item.url), "%s", urls_[name].c_str());
    ASSERT_EQ(jwHlsPreloadStart(&done, &item, 1, 1, &Done::On), 0);
    {
      std::unique_lock<std::mutex> lock(done.mutex);
      ASSERT_TRUE(done.changed.wait_for(lock, 15s, [&] { return done.state >= JW_PRELOAD_DONE; }));
      ASSERT_EQ(done.state, JW_PRELOAD_DONE);
    }
    const JWCacheMediaInfo info = jwGetHLSCacheMediaInfo(urls_[name].c_str(), 0, 0);
    EXPECT_EQ(info.is_cache, 1);
    EXPECT_EQ(info.duration, 2000);
    EXPECT_EQ(info.isFinish, 1);
    server_.ClearRequests();
    PlayerRecorder recorder;
    JWMediaPlayer* player = NewPlayer(&recorder);
    ASSERT_EQ(player->Open(urls_[name].c_str(), 14, 0, 1), 0);
    ASSERT_TRUE(recorder.WaitForState(JW_PLAYER_FINISHED));
    EXPECT_EQ(recorder.frames().size(), static_cast<size_t>(kFrames));
    jw_destroyJWMediaPlayer(&player);
    // Only the key comes from the network again: it is never stored.
    for (const auto& file : (*media_)[name].files) {
      const size_t requests = server_.RequestCount("/" + std::string(name) + "/" + file.first);
      if (file.first.find(".key") != std::string::npos)
        EXPECT_GE(requests, 1u) << file.first;
      else
        EXPECT_EQ(requests, 0u) << file.first;
    }
    jwSetHlsCache("", 0);
  }
}

// The preloads' threads are joined once they have ended: many preloads in a
// row leave no pile of ended threads behind.
TEST_F(PlayerMediaTest, EndedPreloadsAreJoined) {
  struct Counter {
    std::mutex mutex;
    std::condition_variable changed;
    int done = 0;
    static void On(void* context, int state, JWPreloadItem*) {
      auto* self = static_cast<Counter*>(context);
      std::lock_guard<std::mutex> lock(self->mutex);
      if (state != JW_PRELOAD_LOADING)
        ++self->done;
      self->changed.notify_all();
    }
  } counter;
  JWPreloadItem item{};
  snprintf(item.url, sizeof(item.url), "%s", urls_["ts"].c_str());
  for (int i = 0; i < 40; ++i) {
    ASSERT_EQ(jwHlsPreloadStart(&counter, &item, 1, 1, &Counter::On), 0);
    std::unique_lock<std::mutex> lock(counter.mutex);
    ASSERT_TRUE(counter.changed.wait_for(lock, 15s, [&] { return counter.done == i + 1; }));
  }
  // Preloads run on a pool of two threads, and a worker that has run dry is
  // joined by the next start: whatever the timing, no more than the pool's
  // two workers live, and at most two ended ones wait to be joined beside
  // the last run.
  EXPECT_LE(kxplayer::script::PreloadRunCount(), 4);
  EXPECT_LE(kxplayer::script::LiveThreadCount(), 2);
}


// The shipped library keeps no record of its calls: it grew by every call
// for the life of the process (a million SetVolume calls held 340 MB), and
// each Open line held a whole address.
TEST(PlayerLibraryBuilds, TheShippedLibraryKeepsNoCallRecord) {
  // Kept loaded: the library's process-wide state is never freed, and it
  // stays reachable only while the library is mapped.
  void* library = dlopen(KXPLAYER_SHIPPED_PATH, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  ASSERT_NE(library, nullptr) << dlerror();
  auto create = reinterpret_cast<JWMediaPlayer* (*)()>(dlsym(library, "jw_createJWMediaPlayer"));
  auto destroy =
      reinterpret_cast<void (*)(JWMediaPlayer**)>(dlsym(library, "jw_destroyJWMediaPlayer"));
  ASSERT_TRUE(create && destroy);
  JWMediaPlayer* player = create();
  const std::string long_value(4000, 'v');
  const size_t before = mallinfo2().uordblks;
  for (int i = 0; i < 200000; ++i)
    player->SetVolume(0.5f);
  for (int i = 0; i < 2000; ++i)
    player->SetOption("some-option", long_value.c_str(), 4);
  const size_t after = mallinfo2().uordblks;
  destroy(&player);
  dlclose(library);
  // A record would hold some 14 MB here (under a sanitizer the allocator
  // does not count, and the figures stay at 0).
  EXPECT_LT(after, before + (2u << 20)) << "grew by " << (after - before) << " bytes";
}

// What make ships beside the client has no script interface and never reads
// the script variable; the test build beside it has both (so the check looks
// at the right things).
TEST(PlayerLibraryBuilds, TheShippedLibraryHasNoScriptHook) {
  struct Case {
    const char* path;
    bool scripted;
  };
  for (const Case& c : {Case{KXPLAYER_SHIPPED_PATH, false}, Case{KXPLAYER_SCRIPTED_PATH, true}}) {
    SCOPED_TRACE(c.path);
    std::string bytes;
    ASSERT_TRUE(platform::base::ReadWholeFile(c.path, &bytes));
    EXPECT_EQ(bytes.find("KXPLAYER_SCRIPT") != std::string::npos, c.scripted);
    void* library = dlopen(c.path, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    // kxplayer::script::LoadScriptFile and SetCaSettings.
    EXPECT_EQ(dlsym(library, "_ZN8kxplayer6script14LoadScriptFileERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE") != nullptr,
              c.scripted);
    EXPECT_EQ(dlsym(library, "_ZN8kxplayer6script13SetCaSettingsERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEES8_") != nullptr,
              c.scripted);
    EXPECT_NE(dlsym(library, "jw_createJWMediaPlayer"), nullptr);
    dlclose(library);
  }
}

}  // namespace
}  // namespace kxplayer_test
