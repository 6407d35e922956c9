// Lesson videos through the real child host: the player plug-in in its own
// extension child plays H.264/AAC media made in the test (HLS with MPEG-TS
// segments, HLS with fragmented MP4 segments, an MP4 file, and a master
// playlist whose best variant is missing, then its backup address) with every
// picture in order, seeks into a chosen file (paused and playing) and plays at
// double speed, and its sound reaches a PulseAudio sink.
#include <pulse/simple.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>

#include "platform/cef/ems_provider.h"
#include "src/vorla_extension_system/ipc/shared_memory.h"
#include "testing/extension_child/extension_child_fixture.h"
#include "testing/http/http_test_server.h"
#include "testing/media/encoded_media.h"
#include "testing/media/test_media.h"
#include "testing/pulse/pulse_audio_daemon.h"
#include "testing/support/i420_frame_provider.h"
#include "testing/support/temp_folder.h"
#include "testing/support/wait_until.h"

namespace {

using namespace std::chrono_literals;
using vorla_extension::testing_support::ExtensionChildFixture;
using vorla_extension::testing_support::PageMessage;
using vorla_extension::testing_support::ParseJson;

struct PlayerEvent {
  std::string name;
  Json::Value data;
};

// The events among the page's messages, in order ("id|name|data" texts).
std::vector<PlayerEvent> PlayerEvents(const std::vector<PageMessage>& messages) {
  std::vector<PlayerEvent> events;
  for (const PageMessage& message : messages) {
    if (message.name != "AddListener")
      continue;
    const size_t first = message.text.find('|');
    const size_t second = message.text.find('|', first + 1);
    if (first == std::string::npos || second == std::string::npos)
      continue;
    events.push_back(PlayerEvent{message.text.substr(first + 1, second - first - 1),
                                 ParseJson(message.text.substr(second + 1))});
  }
  return events;
}

std::string EventNames(const std::vector<PlayerEvent>& events) {
  std::string names;
  for (const PlayerEvent& event : events)
    names += event.name + " ";
  return names;
}

std::vector<PlayerEvent> PlayerEvents(ExtensionChildFixture& f) {
  return PlayerEvents(f.harness.browser1->Messages());
}

// The process that made a frame's shared-memory block: a block name starts
// with its maker's queue id (16 hex digits among the UUID's dashes), whose
// upper half is the maker's pid. 0 for a name of another form.
pid_t BlockOwner(const char* name) {
  uint64_t id = 0;
  int digits = 0;
  for (const char* c = name; c && *c && digits < 16; ++c) {
    if (*c == '-')
      continue;
    const int value = (*c >= '0' && *c <= '9')   ? *c - '0'
                      : (*c >= 'a' && *c <= 'f') ? *c - 'a' + 10
                                                 : -1;
    if (value < 0)
      return 0;
    id = (id << 4) | static_cast<uint64_t>(value);
    ++digits;
  }
  return digits == 16 ? static_cast<pid_t>(id >> 32) : 0;
}

struct SeenFrame {
  zarn_testing::FrameCode code;
  pid_t owner = 0;  // the child that sent it
};

// Reads the code of every frame that reaches the page. A frame from the child
// arrives as a shared-memory block named by the frame host, mapped here
// read-only; its luma plane comes first, one row per picture width.
class FrameCodeProvider : public zarn_testing::I420FrameProvider {
 public:
  int OnI420Frame(const char*,
                  int,
                  const char*,
                  int,
                  const uint8_t* y,
                  const uint8_t*,
                  const uint8_t*,
                  int y_stride,
                  int,
                  int,
                  int width,
                  int height,
                  float,
                  int,
                  int64_t,
                  int,
                  const char* block_name,
                  const char*,
                  CefEmsBufferReleaseCallback* release) override {
    SeenFrame frame;
    zarn_testing::FrameCode& code = frame.code;
    if (y) {
      code = zarn_testing::ReadFrameCode(y, y_stride, width, height);
    } else if (block_name && width > 0 && height > 0) {
      frame.owner = BlockOwner(block_name);
      // The block is read through the descriptor its release callback holds.
      std::string mapping;
      if (release && vorla_extension::SharedMemory::ReadSealed(release->block_descriptor(),
                                                              static_cast<size_t>(width) * static_cast<size_t>(height), &mapping))
        code = zarn_testing::ReadFrameCode(reinterpret_cast<const uint8_t*>(mapping.data()), width,
                                           width, height);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    codes_.push_back(frame);
    return 0;  // no reference kept: the frame host takes the block back at once
  }
  std::vector<SeenFrame> codes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return codes_;
  }

 private:
  std::mutex mutex_;
  std::vector<SeenFrame> codes_;
};

// Installs a provider for the test's length.
class ScopedProvider {
 public:
  explicit ScopedProvider(std::shared_ptr<platform::cef::EmsProvider> provider) {
    platform::cef::SetEmsProvider(std::move(provider));
  }
  ~ScopedProvider() { platform::cef::SetEmsProvider(nullptr); }
};

constexpr int kFrames = 50;  // two seconds at 25 fps

// Records a sink's monitor for |seconds|: the loudest sample heard.
int LoudestSample(const std::string& monitor, double seconds) {
  pa_sample_spec spec;
  spec.format = PA_SAMPLE_S16LE;
  spec.rate = 48000;
  spec.channels = 2;
  int error = 0;
  pa_simple* record = pa_simple_new(nullptr, "orvath-sound-test", PA_STREAM_RECORD,
                                    monitor.c_str(), "monitor", &spec, nullptr, nullptr, &error);
  if (!record)
    return -1;
  std::vector<int16_t> block(4800);
  int loudest = 0;
  const int blocks = static_cast<int>(seconds * 48000 * 2 / block.size());
  for (int i = 0; i < blocks; ++i) {
    if (pa_simple_read(record, block.data(), block.size() * sizeof(int16_t), &error) != 0)
      break;
    for (int16_t sample : block)
      loudest = std::max(loudest, std::abs(static_cast<int>(sample)));
  }
  pa_simple_free(record);
  return loudest;
}

class OrvathChildMediaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(server_.Start(), zarn_testing::HttpTestServer::kOk);
    const struct {
      const char* name;
      zarn_testing::EncodedKind kind;
      int file;
    } kMedia[] = {{"ts", zarn_testing::EncodedKind::kHlsTs, 41},
                  {"fmp4", zarn_testing::EncodedKind::kHlsFmp4, 42},
                  {"mp4", zarn_testing::EncodedKind::kMp4, 43},
                  {"backup", zarn_testing::EncodedKind::kHlsTs, 44}};
    for (const auto& m : kMedia) {
      zarn_testing::EncodedMediaOptions options;
      options.file_number = m.file;
      options.frame_count = kFrames;
      zarn_testing::EncodedMedia media;
      std::string error;
      ASSERT_TRUE(zarn_testing::MakeEncodedMedia(m.kind, m.name, options, &media, &error))
          << error;
      urls_.push_back(
          server_.Url(zarn_testing::ServeEncodedMedia(&server_, std::string("/") + m.name, media)));
    }
    // The best variant is missing (404); the other is never tried by the
    // library: the plug-in moves to the file's backup address.
    server_.ServeBody("/master/master.m3u8",
                      zarn_testing::MakeMasterPlaylist(
                          {{"/ts/ts.m3u8", 300000}, {"/gone/high.m3u8", 900000}}));
    folder_.WriteFile("script.json", R"({"clock_scale": 2})");
    chmod(runtime_.path().c_str(), 0700);
  }

  ExtensionChildFixture::Options FixtureOptions() {
    ExtensionChildFixture::Options options;
    options.plugins = {{"ai_player_ext", ORVATH_PLUGIN_PATH, {KXPLAYER_LIBRARY_PATH}}};
    options.process_config = R"({"extension_process_id": "player",
         "extension_config": [{"extension_id": "ai_player_ext"}]})";
    options.child_environment = {"KXPLAYER_SCRIPT=" + folder_.Path("script.json"),
                                 "XDG_RUNTIME_DIR=" + runtime_.path()};
    options.watch_period_ms = 100;
    return options;
  }

  int CallOk(ExtensionChildFixture& f, const std::string& method, const std::string& params) {
    const int request = next_request_++;
    f.Call(request, "ai_player_ext", method, params, f.harness.browser1);
    const auto answers = f.harness.browser1->AnswersFor(request, 1);
    if (answers.size() != 1u)
      return -1000;
    return answers[0].code;
  }

  zarn_testing::TempFolder folder_;
  zarn_testing::TempFolder runtime_;
  zarn_testing::HttpTestServer server_;
  std::vector<std::string> urls_;
  int next_request_ = 2;
};

TEST_F(OrvathChildMediaTest, PlaysEveryKindThenSeeksAndSpeedsUp) {
  auto frames = std::make_shared<FrameCodeProvider>();
  ScopedProvider provider(frames);
  ExtensionChildFixture f(FixtureOptions());
  ASSERT_TRUE(f.installed);
  f.harness.RunOnUi([&]() { f.manager->AddBrowser(f.harness.browser1); });
  f.Load(1, "ai_player_ext", f.harness.browser1);
  ASSERT_EQ(f.harness.browser1->AnswersFor(1, 1).size(), 1u);
  ASSERT_EQ(CallOk(f, "Init", R"({"appId":"app","ak":"ak","jwId":"jw","password":"pw"})"), 0);
  ASSERT_EQ(CallOk(f, "SetCacheInfo", R"({"cacheDir":"course","cacheSize":50})"), 0);
  const std::string master = server_.Url("/master/master.m3u8");
  const std::string list = "{\"fileInfoList\":[{\"id\":\"A\",\"hls\":[\"" + urls_[0] +
                           "\"]},{\"id\":\"B\",\"hls\":[\"" + urls_[1] +
                           "\"]},{\"id\":\"C\",\"hls\":[\"" + urls_[2] +
                           "\"]},{\"id\":\"D\",\"hls\":[\"" + master + "\",\"" + urls_[3] +
                           "\"]}]}";
  ASSERT_EQ(CallOk(f, "PlayFiles", list), 0);
  // Every file plays; the last one's pictures all come.
  ASSERT_TRUE(zarn_testing::WaitUntil(
      [&] {
        const auto codes = frames->codes();
        return !codes.empty() && codes.back().code.found && codes.back().code.file_number == 44 &&
               codes.back().code.frame_number == kFrames - 1;
      },
      60s))
      << EventNames(PlayerEvents(f));
  // Files in order, each from its first picture on, pictures in order.
  std::vector<int> files;
  uint32_t last = 0;
  for (const SeenFrame& frame : frames->codes()) {
    ASSERT_TRUE(frame.code.found);
    if (files.empty() || files.back() != frame.code.file_number) {
      ASSERT_TRUE(files.empty() || frame.code.file_number > files.back());
      files.push_back(frame.code.file_number);
      EXPECT_LE(frame.code.frame_number, 1u) << frame.code.file_number;
    } else {
      EXPECT_EQ(frame.code.frame_number, last + 1) << frame.code.file_number;
    }
    last = frame.code.frame_number;
  }
  EXPECT_EQ(files, (std::vector<int>{41, 42, 43, 44}));
  bool backup = false;
  for (const PlayerEvent& event : PlayerEvents(f)) {
    if (event.name == "OnPlayBackupUrl") {
      EXPECT_EQ(event.data["playingFilePath"].asString(), urls_[3]);
      backup = true;
    }
  }
  EXPECT_TRUE(backup) << EventNames(PlayerEvents(f));

  // The list has ended (D finished) before the seek: the plug-in's move to a
  // next file, queued at that end, must not replace the file sought.
  ASSERT_TRUE(f.harness.browser1->WaitFor(
      [&](const std::vector<PageMessage>& messages) {
        for (const PlayerEvent& event : PlayerEvents(messages)) {
          if (event.name == "OnPlayerState" && event.data["curFileId"].asString() == "D" &&
              event.data["playerState"].asInt() == 6)
            return true;
        }
        return false;
      },
      30000))
      << EventNames(PlayerEvents(f));

  // A paused seek into the MP4 shows the picture at the target (the plug-in
  // asks for accurate seeks). The pictures seen after the call are printed
  // on a failure: whether none came or another file's came tells the causes
  // apart.
  size_t before = frames->codes().size();
  ASSERT_EQ(CallOk(f, "SeekTo", R"({"fileId":"C","destTime":1500,"isPause":true})"), 0);
  const auto since = [&](size_t from) {
    std::string text;
    const auto codes = frames->codes();
    for (size_t i = from; i < codes.size(); ++i)
      text += std::to_string(codes[i].code.file_number) + ":" +
              std::to_string(codes[i].code.frame_number) + " ";
    return text;
  };
  ASSERT_TRUE(zarn_testing::WaitUntil([&] {
    const auto codes = frames->codes();
    return codes.size() > before && codes.back().code.file_number == 43;
  }, 30s)) << "pictures: " << since(before) << " events: " << EventNames(PlayerEvents(f));
  EXPECT_EQ(frames->codes().back().code.frame_number, 37u) << since(before);

  // At double speed every second picture is shown.
  ASSERT_EQ(CallOk(f, "SpeedPlay", R"({"playSpeed":2.0,"speedPlayTime":10000})"), 0);
  before = frames->codes().size();
  ASSERT_EQ(CallOk(f, "Resume", "{}"), 0);
  ASSERT_TRUE(zarn_testing::WaitUntil([&] {
    const auto codes = frames->codes();
    return codes.size() >= before + 4;
  }, 30s));
  // These pictures are still the MP4's: the file sought stays the current
  // one (the end of the list moved to no other file).
  auto codes = frames->codes();
  EXPECT_EQ(codes[before].code.file_number, 43);
  EXPECT_EQ(codes[before].code.frame_number, 39u);
  for (size_t i = before + 1; i < before + 4; ++i) {
    ASSERT_EQ(codes[i].code.file_number, 43) << i;
    EXPECT_EQ(codes[i].code.frame_number, codes[i - 1].code.frame_number + 2) << i;
  }

  // A playing seek into the first file plays on from the target, at the
  // common speed again.
  before = frames->codes().size();
  ASSERT_EQ(CallOk(f, "SeekTo", R"({"fileId":"A","destTime":500,"isPause":false})"), 0);
  size_t first = 0;
  ASSERT_TRUE(zarn_testing::WaitUntil([&] {
    const auto seen = frames->codes();
    for (size_t i = before; i < seen.size(); ++i) {
      if (seen[i].code.file_number == 41 && seen.size() >= i + 4) {
        first = i;
        return true;
      }
    }
    return false;
  }, 30s)) << EventNames(PlayerEvents(f));
  codes = frames->codes();
  EXPECT_EQ(codes[first].code.frame_number, 12u);
  for (size_t i = first + 1; i < first + 4; ++i) {
    ASSERT_EQ(codes[i].code.file_number, 41) << i;
    EXPECT_EQ(codes[i].code.frame_number, codes[i - 1].code.frame_number + 1) << i;
  }
}

// The lesson's sound reaches the PulseAudio sink from the child (at the
// media's own pace: the child's clock is not sped up here).
TEST_F(OrvathChildMediaTest, TheChildPlaysTheSound) {
  zarn_testing::PulseAudioDaemon pulse;  // PULSE_SERVER, which the child inherits
  ASSERT_TRUE(pulse.Start()) << pulse.log();
  folder_.WriteFile("script.json", R"({"clock_scale": 1})");
  auto frames = std::make_shared<FrameCodeProvider>();
  ScopedProvider provider(frames);
  ExtensionChildFixture f(FixtureOptions());
  ASSERT_TRUE(f.installed);
  f.harness.RunOnUi([&]() { f.manager->AddBrowser(f.harness.browser1); });
  f.Load(1, "ai_player_ext", f.harness.browser1);
  ASSERT_EQ(f.harness.browser1->AnswersFor(1, 1).size(), 1u);
  ASSERT_EQ(CallOk(f, "Init", R"({"appId":"app","ak":"ak","jwId":"jw","password":"pw"})"), 0);
  ASSERT_EQ(CallOk(f, "PlayFiles",
                   "{\"fileInfoList\":[{\"id\":\"A\",\"hls\":[\"" + urls_[1] + "\"]}]}"),
            0);
  ASSERT_TRUE(zarn_testing::WaitUntil([&] { return frames->codes().size() >= 5; }, 30s));
  const int loudest =
      LoudestSample(std::string(zarn_testing::kPulseSpeakerSink) + ".monitor", 0.8);
  // The tone is made at 0.3 of full scale (about 9800).
  EXPECT_GE(loudest, 7000);
  EXPECT_LE(loudest, 12000);
}

}  // namespace
