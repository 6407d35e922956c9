// What a capturer really produces: its encode pixels times the rate frames
// are made, for each capturer and summed over all of them, through the real
// libLumeth.so. A setting after which a capturer would pass its bound gets
// the operation's parameter error; frames pushed from outside faster than
// the set rate are dropped.
#include <dlfcn.h>

#include <chrono>
#include <string>
#include <vector>

#include "plugins/lumeth/capture_pixel_budget.h"
#include "plugins/lumeth/tests/capture_test_fixture.h"

namespace {

class Budget : public CaptureTestFixture {
 protected:
  // A live and an RTC camera capturer, their ids and the start of the
  // parameters naming each ("{"id": 101" and "{"classType": 1, "id": 102").
  struct Pair {
    int live = 0, rtc = 0;
    std::string on_live, on_rtc, share;
  };
  Pair MakePair() {
    Pair made;
    made.live = CreateWith("CreateLiveCapture", R"({"source": "camera", "renderid": "l"})")["id"]
                    .asInt();
    made.rtc =
        CreateWith("CreateRtcCapture", R"({"classType": 1, "source": "camera", "renderid": "r"})")
            ["id"]
                .asInt();
    made.on_live = "{\"id\": " + std::to_string(made.live);
    made.on_rtc = R"({"classType": 1, "id": )" + std::to_string(made.rtc);
    made.share = "{\"id\": " + std::to_string(made.rtc) + ", \"shareId\": " +
                 std::to_string(made.live) + "}";
    return made;
  }
};

struct Setting {
  const char* method;  // a live capturer's or an RTC capturer's
  const char* params;  // after the id
  int code;            // 2 for the parameter error
};

// Each setting alone is within the bounds of a call; what the capturer makes
// from them together is not.
TEST_F(Budget, ASettingAfterWhichTheCapturerWouldPassItsPixelRateIsRefused) {
  struct Case {
    const char* name;
    const char* create;
    const char* create_params;
    const char* id_prefix;
    std::vector<Setting> settings;
  } const kCases[] = {
      {"live: encode size at 1 then the camera at 60",
       "CreateLiveCapture",
       R"({"source": "camera", "renderid": "c1"})",
       "{\"id\": ",
       {{"SetLiveCaptureEncodeParam", R"("width": 16384, "height": 15000, "fps": 1})", 2},
        {"SetLiveCaptureEncodeParam", R"("width": 3840, "height": 2160, "fps": 1})", 0},
        {"SetLiveCaptureCameraParam", R"("width": 640, "height": 480, "fps": 60})", 2},
        {"SetLiveCaptureCameraParam", R"("width": 640, "height": 480, "fps": 30})", 0},
        {"SetLiveCaptureEncodeParam", R"("width": 1920, "height": 1080, "fps": 60})", 0},
        {"SetLiveCaptureEncodeParam", R"("width": 0, "height": 0, "fps": 60})", 0},
        {"SetLiveCaptureCameraParam", R"("width": 3840, "height": 2160, "fps": 60})", 2}}},
      {"live: a screen scope",
       "CreateLiveCapture",
       R"({"source": "screen", "renderid": "s1"})",
       "{\"id\": ",
       {{"SetLiveCaptureEncodeParam", R"("width": 3840, "height": 2160, "fps": 5})", 0},
        {"SetLiveCaptureScope", R"("x": 0, "y": 0, "width": 320, "height": 180, "fps": 60})", 2},
        {"SetLiveCaptureMonitor", R"("monitor_name": "m", "fps": 60})", 2},
        {"SetLiveCaptureMonitor", R"("monitor_name": "m", "fps": 30})", 0}}},
      {"rtc: encode size at 1 then the camera at 60",
       "CreateRtcCapture",
       R"({"classType": 1, "source": "camera", "renderid": "r1"})",
       "{\"classType\": 1, \"id\": ",
       {{"SetEncodeParam", R"("width": 16384, "height": 15000, "frameRate": 1})", 2},
        {"SetEncodeParam", R"("width": 3840, "height": 2160, "frameRate": 1})", 0},
        {"SetCameraParam", R"("width": 640, "height": 480, "frameRate": 60})", 2},
        {"SetScope", R"("x": 0, "y": 0, "width": 64, "height": 48, "frameRate": 60})", 2},
        {"SetMonitor", R"("monitorName": "m", "frameRate": 60})", 2},
        {"SetCameraParam", R"("width": 640, "height": 480, "frameRate": 30})", 0}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    host_ = std::make_unique<zarn_testing::FakeExtensionHost>();
    Start();
    const Json::Value made = CreateWith(c.create, c.create_params);
    ASSERT_TRUE(made["id"].isInt());
    const std::string on = c.id_prefix + std::to_string(made["id"].asInt()) + ", ";
    for (const Setting& setting : c.settings) {
      SCOPED_TRACE(std::string(setting.method) + " " + setting.params);
      const zarn_testing::RecordedAnswer answer = Call(setting.method, on + setting.params);
      EXPECT_EQ(answer.success ? 0 : answer.code, setting.code) << answer.text;
      if (setting.code == 2) {
        EXPECT_NE(answer.text.find("param error"), std::string::npos) << answer.text;
      }
    }
    ASSERT_EQ(host_->Uninitialize(), 0);
    ASSERT_EQ(host_->Unload(), 0);
  }
}

// Capturers each within their bound may together pass the bound of all of
// them; a destroyed one gives its share back.
TEST_F(Budget, TheSumOverCapturersIsBounded) {
  Start();
  const std::string fourk = R"("width": 3840, "height": 2160, "fps": 30})";
  const long long one = 3840LL * 2160 * 30;
  const int fit = static_cast<int>(lumeth::kMaxTotalPixelRate / one);
  std::vector<int> ids;
  for (int i = 0; i <= fit; ++i) {
    const Json::Value made =
        CreateWith("CreateLiveCapture",
                   R"({"source": "camera", "renderid": "c)" + std::to_string(i) + "\"}");
    ASSERT_TRUE(made["id"].isInt());
    ids.push_back(made["id"].asInt());
    // The camera at 30 frames a second (config.json's camera rate is lower):
    // past the sum, that too is refused.
    EXPECT_EQ(Call("SetLiveCaptureCameraParam", "{\"id\": " + std::to_string(ids.back()) +
                                                    R"(, "width": 640, "height": 480, "fps": 30})")
                  .success,
              i < fit)
        << i;
    const zarn_testing::RecordedAnswer answer =
        Call("SetLiveCaptureEncodeParam", "{\"id\": " + std::to_string(ids.back()) + ", " + fourk);
    EXPECT_EQ(answer.success, i < fit) << i;
  }
  ASSERT_TRUE(Call("DestroyLiveCapture", "{\"id\": " + std::to_string(ids.front()) + "}").success);
  EXPECT_TRUE(
      Call("SetLiveCaptureEncodeParam", "{\"id\": " + std::to_string(ids.back()) + ", " + fourk)
          .success);
}

// A capturer that shares another's source takes its frames at the source's
// rate and scales each to its own encode size: a share, and a setting of
// either capturer, after which that would pass the bound is refused and
// reaches the SDK as nothing. Its own rate once counted instead.
TEST_F(Budget, ASharedSourceCountsAtTheSourcesRate) {
  namespace script = platform::media_sdk::script;
  Start();
  const Pair pair = MakePair();
  ASSERT_GT(pair.live, 0);
  ASSERT_GT(pair.rtc, 0);
  const std::string& on_live = pair.on_live;
  const std::string& on_rtc = pair.on_rtc;
  const std::string& share = pair.share;
  auto shares = [] {
    size_t n = 0;
    for (const script::Call& call : script::Calls())
      n += call.operation == "StartShareSource";
    return n;
  };
  ASSERT_TRUE(Call("SetLiveCaptureCameraParam", on_live + R"(, "width": 640, "height": 480, "fps": 60})")
                  .success);
  // At its own rate of 1 the RTC capturer may encode a huge picture; at the
  // source's 60 it may not.
  ASSERT_TRUE(Call("SetCameraParam", on_rtc + R"(, "width": 64, "height": 48, "frameRate": 1})")
                  .success);
  ASSERT_TRUE(
      Call("SetEncodeParam", on_rtc + R"(, "width": 16384, "height": 15000, "frameRate": 1})")
          .success);
  const size_t before = shares();
  EXPECT_TRUE(Call("RtcShareLiveCaptureData", share).success);
  EXPECT_EQ(shares(), before);
  // A small encode size shares; then neither a larger one nor a faster
  // source that would pass the bound is taken.
  ASSERT_TRUE(
      Call("SetEncodeParam", on_rtc + R"(, "width": 1280, "height": 720, "frameRate": 30})")
          .success);
  EXPECT_TRUE(Call("RtcShareLiveCaptureData", share).success);
  EXPECT_EQ(shares(), before + 1);
  EXPECT_EQ(Call("SetEncodeParam", on_rtc + R"(, "width": 3840, "height": 2160, "frameRate": 30})")
                .code,
            2);
  ASSERT_TRUE(Call("SetLiveCaptureCameraParam", on_live + R"(, "width": 640, "height": 480, "fps": 30})")
                  .success);
  EXPECT_TRUE(Call("SetEncodeParam", on_rtc + R"(, "width": 3840, "height": 2160, "frameRate": 30})")
                  .success);
  EXPECT_EQ(Call("SetLiveCaptureCameraParam", on_live + R"(, "width": 640, "height": 480, "fps": 60})")
                .code,
            2);
  // Once the sharing stops, the RTC capturer's own rate counts again.
  EXPECT_TRUE(Call("RtcShareLiveCaptureDataStop", share).success);
  EXPECT_TRUE(Call("SetLiveCaptureCameraParam", on_live + R"(, "width": 640, "height": 480, "fps": 60})")
                  .success);
}

// Capturers made, sharing and destroyed over a lesson give their share of
// the budget back: each round may take the whole of one capturer's bound.
TEST_F(Budget, CapturersMadeAndDestroyedGiveTheirShareBack) {
  Start();
  const std::string fourk = R"("width": 3840, "height": 2160)";
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    const Pair pair = MakePair();
    ASSERT_GT(pair.live, 0);
    ASSERT_GT(pair.rtc, 0);
    const std::string on_live = pair.on_live + ", ";
    const std::string on_rtc = pair.on_rtc + ", ";
    ASSERT_TRUE(Call("SetLiveCaptureCameraParam", on_live + fourk + R"(, "fps": 30})").success);
    ASSERT_TRUE(Call("SetLiveCaptureEncodeParam", on_live + fourk + R"(, "fps": 30})").success);
    ASSERT_TRUE(Call("SetEncodeParam", on_rtc + fourk + R"(, "frameRate": 30})").success);
    ASSERT_TRUE(Call("RtcShareLiveCaptureData", pair.share).success);
    // The source goes first: the capturer that shared it counts alone again.
    ASSERT_TRUE(Call("DestroyLiveCapture", pair.on_live + "}").success);
    ASSERT_TRUE(Call("CaptureDestroy", pair.on_rtc + "}").success);
  }
}

// A player scales every frame it receives to its XB size: at most a 4K
// picture, whatever each side alone allows.
TEST_F(Budget, PlayersScaleToAtMostA4KPicture) {
  Start();
  const int live =
      CreateWith("CreateLivePlayer", R"({"x": 0, "y": 0, "width": 4, "height": 4, "renderid": "p1"})")
          ["id"]
              .asInt();
  const int rtc =
      CreateWith("CreateRtcPlayer",
                 R"({"renderid": "p2", "pos": {"x": 0, "y": 0, "width": 4, "height": 4}})")["id"]
          .asInt();
  ASSERT_GT(live, 0);
  ASSERT_GT(rtc, 0);
  struct Case {
    int width, height;
    bool accepted;
  } const kCases[] = {{3840, 2160, true}, {3841, 2160, false}, {16384, 16384, false}};
  for (const Case& c : kCases) {
    for (const auto& player : {std::make_pair("SetLiveXBScale", live), std::make_pair("SetRtcXBScale", rtc)}) {
      SCOPED_TRACE(std::string(player.first) + " " + std::to_string(c.width) + "x" +
                   std::to_string(c.height));
      const zarn_testing::RecordedAnswer answer =
          Call(player.first, "{\"id\": " + std::to_string(player.second) +
                                 ", \"is_need_xb_scale\": true, \"width\": " +
                                 std::to_string(c.width) + ", \"height\": " +
                                 std::to_string(c.height) + "}");
      EXPECT_EQ(answer.success, c.accepted) << answer.text;
      if (!c.accepted) {
        EXPECT_EQ(answer.code, 2);
      }
    }
  }
}

// A source that pushes frames as fast as it can reaches the page and the SDK
// at the capturer's set rate, no faster.
TEST_F(Budget, FramesPushedFasterThanTheSetRateAreDropped) {
  Start();
  const Json::Value made =
      CreateWith("CreateLiveCapture", R"({"source": "screen", "renderid": "x1", "is_from_ext": true})");
  ASSERT_TRUE(made["id"].isInt());
  const std::string on = "{\"id\": " + std::to_string(made["id"].asInt());
  ASSERT_TRUE(Call("LiveCapturePreviewStart", on + "}").success);
  constexpr int kRate = 10;
  ASSERT_TRUE(Call("SetLiveCaptureEncodeParam",
                   on + ", \"width\": 64, \"height\": 48, \"fps\": " + std::to_string(kRate) + "}")
                  .success);
  using SetVideoData = int (*)(uint8_t*, uint8_t*, uint8_t*, int, int, int, int, int);
  void* library = dlopen(library_path().c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(library, nullptr);
  auto set_video = reinterpret_cast<SetVideoData>(dlsym(library, "SetVideoData"));
  ASSERT_NE(set_video, nullptr);
  std::vector<uint8_t> y(64 * 48, 90), u(32 * 24, 100), v(32 * 24, 110);
  const auto start = std::chrono::steady_clock::now();
  int pushed = 0;
  // Until a few periods have passed and many more frames were pushed than
  // the rate lets through.
  while (pushed < 2000 || std::chrono::steady_clock::now() - start < std::chrono::milliseconds(300)) {
    set_video(y.data(), u.data(), v.data(), 64, 32, 32, 64, 48);
    ++pushed;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const uint64_t shown = host_->media().frame_count("x1");
  EXPECT_GE(shown, 1u);
  EXPECT_LE(static_cast<double>(shown), kRate * seconds + 2) << pushed << " pushed in " << seconds;
  dlclose(library);
}

}  // namespace
