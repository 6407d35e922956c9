// Crash recovery through the real child host: the child that runs the player
// plug-in is killed while the second file plays, and the new child logs in
// again from the sealed Init record and plays that file on from the position
// saved before the kill.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>

#include "platform/cef/ems_provider.h"
#include "src/settings/builtin_settings.h"
#include "src/vorla_extension_system/ipc/shared_memory.h"
#include "testing/core_services/sls_sink.h"
#include "testing/extension_child/extension_child_fixture.h"
#include "testing/http/http_test_server.h"
#include "testing/media/test_media.h"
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

double ReadNumber(const std::string& path) {
  std::ifstream in(path);
  double value = -1;
  if (!(in >> value))
    return -1;
  return value;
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

constexpr int kFileA = 31;
constexpr int kFileB = 32;
constexpr int kFileC = 33;
constexpr double kFrameMs = 40;  // the generated media's 25 frames a second

pid_t WaitForNewChild(ExtensionChildFixture& f, pid_t old_child) {
  for (int waited = 0; waited < 20000; waited += 20) {
    const pid_t child = f.ChildOf("ai_player_ext");
    if (child != 0 && child != old_child)
      return child;
    std::this_thread::sleep_for(20ms);
  }
  return 0;
}

class OrvathChildRecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sink_.Start(), 0);
    ASSERT_EQ(sink_.WriteCaCertificate(folder_.Path("sink.pem")), 0);
    ASSERT_EQ(server_.Start(), zarn_testing::HttpTestServer::kOk);
    a_ = server_.Url(zarn_testing::ServeHls(&server_, "/m", "a", zarn_testing::MakeHls(kFileA, "a", 3, 1.0)));
    b_ = server_.Url(zarn_testing::ServeHls(&server_, "/m", "b", zarn_testing::MakeHls(kFileB, "b", 30, 1.0)));
    c_ = server_.Url(zarn_testing::ServeHls(&server_, "/m", "c", zarn_testing::MakeHls(kFileC, "c", 2, 1.0)));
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
    options.log_service.endpoint = sink_.Endpoint();
    options.log_service.ca_bundle = folder_.Path("sink.pem");
    return options;
  }

  // Loads the plug-in and starts A, B and C; answers when B plays.
  void StartPlaying(ExtensionChildFixture& f) {
    f.harness.RunOnUi([&]() { f.manager->AddBrowser(f.harness.browser1); });
    f.Load(1, "ai_player_ext", f.harness.browser1);
    ASSERT_EQ(f.harness.browser1->AnswersFor(1, 1).size(), 1u);
    int request = 2;
    const std::vector<std::pair<std::string, std::string>> calls = {
        {"Init", R"({"appId":"app","ak":"ak","jwId":"jw","password":"pw"})"},
        {"SetCacheInfo", R"({"cacheDir":"course","cacheSize":50})"},
        {"PlayFiles", "{\"fileInfoList\":[{\"id\":\"A\",\"hls\":[\"" + a_ +
                          "\"]},{\"id\":\"B\",\"hls\":[\"" + b_ + "\"]},{\"id\":\"C\",\"hls\":[\"" +
                          c_ + "\"]}]}"},
        {"Pause", "{}"},
        {"Resume", "{}"}};
    for (const auto& call : calls) {
      f.Call(request, "ai_player_ext", call.first, call.second, f.harness.browser1);
      const auto answers = f.harness.browser1->AnswersFor(request, 1);
      ASSERT_EQ(answers.size(), 1u) << call.first;
      ASSERT_EQ(answers[0].code, 0) << call.first << " " << answers[0].text;
      ++request;
    }
    ASSERT_TRUE(f.harness.browser1->WaitFor(
        [&](const std::vector<PageMessage>& messages) {
          for (const PlayerEvent& event : PlayerEvents(messages)) {
            if (event.name == "OnCurrentPosition" && event.data["curFileId"].asString() == "B" &&
                event.data["currentPosition"].asDouble() > 200)
              return true;
          }
          return false;
        },
        30000))
        << EventNames(PlayerEvents(f));
  }

  bool SinkGets(const std::string& event_name, int code) {
    for (int i = 0; i < 300; ++i) {
      for (const auto& record : sink_.Records()) {
        const Json::Value content = ParseJson(record.content);
        if (record.logstore == "live_log" &&
            content["lc"]["event_name"].asString() == event_name &&
            content["lc"]["event_content"]["code"].asInt() == code)
          return true;
      }
      sink_.WaitForRecords(sink_.Records().size() + 1, 100ms);
    }
    return false;
  }

  std::string PositionFile(ExtensionChildFixture& f) {
    return f.data.Path("zarnclient/tarvolesk/extensions/edu/ai_player_ext/1.0.0/position.txt");
  }

  zarn_testing::TempFolder folder_;
  zarn_testing::TempFolder runtime_;
  zarn_testing::SlsSink sink_{settings::BuiltinSettings().sls_access_key_id,
                         settings::BuiltinSettings().sls_access_key_secret,
                         settings::BuiltinSettings().record_aes_key,
                         settings::BuiltinSettings().record_aes_iv};
  zarn_testing::HttpTestServer server_;
  std::string a_, b_, c_;
};

TEST_F(OrvathChildRecoveryTest, KilledWhileBPlaysTheNewChildPlaysBOnFromTheSavedPosition) {
  for (unsigned seed : {5u, 17u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::printf("recovery run with seed %u\n", seed);
    auto frames = std::make_shared<FrameCodeProvider>();
    ScopedProvider provider(frames);
    ExtensionChildFixture f(FixtureOptions());
    ASSERT_TRUE(f.installed);
    StartPlaying(f);
    std::mt19937 random(seed);
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 600));
    // A call around the kill is answered once: by the old child or, resent,
    // by the new one.
    f.Call(50, "ai_player_ext", "GetCurrentPosition", "{}", f.harness.browser1);
    const pid_t child = f.ChildOf("ai_player_ext");
    ASSERT_NE(child, 0);
    const double saved = ReadNumber(PositionFile(f));
    const size_t events_before = PlayerEvents(f).size();
    ASSERT_EQ(kill(child, SIGKILL), 0);
    const size_t frames_before = frames->codes().size();
    const pid_t new_child = WaitForNewChild(f, child);
    ASSERT_NE(new_child, 0);
    ASSERT_GT(saved, 0);

    ASSERT_TRUE(SinkGets("recovery_start", 0));
    ASSERT_TRUE(SinkGets("recovery_end", 0));
    // What the old child sent before the kill may reach the page after it,
    // later on a loaded machine, and may be older than the saved position.
    // The new child's events begin with its login, which the old one sent
    // only at the start; they all follow the old child's.
    auto new_child_events = [&](const std::vector<PlayerEvent>& events) {
      size_t first = events_before;
      while (first < events.size() && events[first].name != "OnLoginState")
        ++first;
      return first;
    };
    ASSERT_TRUE(f.harness.browser1->WaitFor(
        [&](const std::vector<PageMessage>& messages) {
          const auto events = PlayerEvents(messages);
          for (size_t i = new_child_events(events); i < events.size(); ++i) {
            if (events[i].name == "OnCurrentPosition" &&
                events[i].data["curFileId"].asString() == "B")
              return true;
          }
          return false;
        },
        30000))
        << EventNames(PlayerEvents(f));
    const auto events = PlayerEvents(f);
    bool seen_playing = false;
    for (size_t i = new_child_events(events); i < events.size(); ++i) {
      if (events[i].name == "OnPlayerState") {
        // No state reaches the page before the replay's first playing state.
        if (!seen_playing) {
          EXPECT_EQ(events[i].data["playerState"].asInt(), 3);
        }
        seen_playing = true;
      }
      if (events[i].name == "OnCurrentPosition" && events[i].data["curFileId"].asString() == "B") {
        EXPECT_GE(events[i].data["currentPosition"].asDouble(), saved - 1) << i;
        break;
      }
    }
    // The new child's frames settle on B, from no earlier than the saved
    // position (a frame's worth of rounding aside). A few frames of A may
    // come first: the replayed list starts at A before the saved index moves
    // it to B. Frames of the old child still arriving after the kill are told
    // apart by their blocks' maker; their blocks may already be gone.
    const size_t kSettled = 10;
    auto b_frames_after_last_a = [&] {
      size_t count = 0;
      const auto codes = frames->codes();
      for (size_t i = frames_before; i < codes.size(); ++i) {
        if (codes[i].owner != new_child)
          continue;
        count = codes[i].code.found && codes[i].code.file_number == kFileA ? 0 : count + 1;
      }
      return count;
    };
    ASSERT_TRUE(zarn_testing::WaitUntil([&] { return b_frames_after_last_a() >= kSettled; }, 30s));
    const auto codes = frames->codes();
    size_t settled = 0;
    for (size_t i = frames_before; i < codes.size(); ++i) {
      if (codes[i].owner != new_child)
        continue;
      const zarn_testing::FrameCode& code = codes[i].code;
      ASSERT_TRUE(code.found) << i;
      if (code.file_number == kFileA) {
        settled = 0;
        continue;
      }
      ++settled;
      EXPECT_EQ(code.file_number, kFileB) << i;
      EXPECT_GE(code.frame_number * kFrameMs, saved - kFrameMs) << i;
    }
    EXPECT_GE(settled, kSettled);
    f.Call(51, "ai_player_ext", "GetCurrentPosition", "{}", f.harness.browser1);
    ASSERT_EQ(f.harness.browser1->AnswersFor(51, 1).size(), 1u);
    EXPECT_EQ(f.harness.browser1->AnswersFor(50, 1).size(), 1u);
    EXPECT_EQ(f.harness.browser1->AnswersFor(50, 2, 200).size(), 1u);
  }
}

TEST_F(OrvathChildRecoveryTest, WithoutTheKeyNothingIsReplayed) {
  auto frames = std::make_shared<FrameCodeProvider>();
  ScopedProvider provider(frames);
  ExtensionChildFixture f(FixtureOptions());
  ASSERT_TRUE(f.installed);
  StartPlaying(f);
  ASSERT_EQ(unlink((runtime_.path() + "/zarnclient/ai_player_ext.init_key").c_str()), 0);
  const pid_t child = f.ChildOf("ai_player_ext");
  ASSERT_NE(child, 0);
  const size_t events_before = PlayerEvents(f).size();
  ASSERT_EQ(kill(child, SIGKILL), 0);
  const pid_t new_child = WaitForNewChild(f, child);
  ASSERT_NE(new_child, 0);
  // With nothing to replay, the report of the error is the replay's last act:
  // once it is in, the new child's replay has ended.
  ASSERT_TRUE(SinkGets("recovery_error", 2));
  // A call after the recovery gave up is refused by the login gate: the
  // replay logged nothing in.
  f.Call(60, "ai_player_ext", "GetDuration", "{}", f.harness.browser1);
  const auto answers = f.harness.browser1->AnswersFor(60, 1);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].code, 4);
  // That nothing was played is shown by what comes after: the page now logs
  // in and plays C itself, and the new child's first frame is C's. A frame or
  // a login of a replay would come before it, on the same channels. What the
  // old child sent before the kill (position events, frames) may still reach
  // the page later on a slow machine: its frames are told apart by their
  // blocks' maker, and the old child sent its login only at its start.
  int request = 61;
  for (const auto& call : std::vector<std::pair<std::string, std::string>>{
           {"Init", R"({"appId":"app","ak":"ak","jwId":"jw","password":"pw"})"},
           {"SetCacheInfo", R"({"cacheDir":"course","cacheSize":50})"},
           {"PlayFiles", "{\"fileInfoList\":[{\"id\":\"C\",\"hls\":[\"" + c_ + "\"]}]}"}}) {
    f.Call(request, "ai_player_ext", call.first, call.second, f.harness.browser1);
    const auto answer = f.harness.browser1->AnswersFor(request, 1);
    ASSERT_EQ(answer.size(), 1u) << call.first;
    ASSERT_EQ(answer[0].code, 0) << call.first << " " << answer[0].text;
    ++request;
  }
  auto new_child_frames = [&] {
    std::vector<zarn_testing::FrameCode> codes;
    for (const SeenFrame& frame : frames->codes()) {
      if (frame.owner == new_child)
        codes.push_back(frame.code);
    }
    return codes;
  };
  ASSERT_TRUE(zarn_testing::WaitUntil([&] { return !new_child_frames().empty(); }, 30s));
  const zarn_testing::FrameCode first = new_child_frames().front();
  EXPECT_TRUE(first.found);
  EXPECT_EQ(first.file_number, kFileC);
  ASSERT_TRUE(f.harness.browser1->WaitFor(
      [&](const std::vector<PageMessage>& messages) {
        const auto events = PlayerEvents(messages);
        for (size_t i = events_before; i < events.size(); ++i) {
          if (events[i].name == "OnLoginState")
            return true;
        }
        return false;
      },
      30000));
  // The page's own login is the only one since the kill.
  const auto events = PlayerEvents(f);
  int logins = 0;
  for (size_t i = events_before; i < events.size(); ++i)
    logins += events[i].name == "OnLoginState" ? 1 : 0;
  EXPECT_EQ(logins, 1) << EventNames(events);
}

}  // namespace
