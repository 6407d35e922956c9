// The pixel budget over what the SDK and the scaler are asked, whoever asks,
// with Lumeth in an extension child: the capture window that moves after the
// page set its scope's rate, and thirty-two players scaling a stream to 4K.
// The window once told the SDK its scope at 15 frames a second whatever the
// page had set, so a 16384 x 15000 encode size accepted at 1 frame a second
// was scaled 15 times a second (802 MB and a core for one capturer); each
// player scaled every frame it received, and 32 of them took two cores.
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "plugins/lumeth/capture_pixel_budget.h"
#include "plugins/lumeth/object_bound.h"
#include "plugins/lumeth/tests/lumeth_child_recovery_fixture.h"

namespace lumeth_child_test {
namespace {

// What one SDK object was told last, and the pixels a second that makes.
struct Told {
  long long encode = 0;  // encode pixels
  long long scope = 0;   // scope pixels
  int rate = 0;          // the source's rate
  long long PixelRate() const {
    return (encode > 0 ? encode : scope) * (rate > 0 ? rate : lumeth::kDefaultMadeRate);
  }
};

// Replays the SDK log's size and rate settings object by object; false at
// the first line after which one object or all of them pass the budget.
bool WithinTheBudget(const std::vector<std::string>& lines, std::string* why) {
  std::map<std::string, Told> objects;
  for (const std::string& line : lines) {
    std::istringstream in(line);
    std::string object, operation;
    in >> object >> operation;
    Told& told = objects[object];
    if (operation == "SetScope" || operation == "SetScreenScope") {
      long long x, y, width, height;
      in >> x >> y >> width >> height >> told.rate;
      told.scope = width * height;
    } else if (operation == "SetEncodeParam" || operation == "SetVideoEncodeParam") {
      long long width, height;
      int rate;
      in >> width >> height >> rate;
      told.encode = width * height;
    } else {
      continue;
    }
    long long total = 0;
    for (const auto& entry : objects)
      total += entry.second.PixelRate();
    if (told.PixelRate() > lumeth::kMaxPixelRate || total > lumeth::kMaxTotalPixelRate) {
      *why = line + ": " + std::to_string(told.PixelRate()) + " pixels a second, all " +
             std::to_string(total);
      return false;
    }
  }
  return true;
}

TEST_F(LumethChildRecoveryTest, AWindowMoveAfterAOneFrameScopeKeepsTheSdkWithinTheBudget) {
  ExtensionChildFixture f(Options());
  ASSERT_TRUE(f.installed);
  LoadIntoFirstBrowser(f);
  if (HasFatalFailure())
    return;
  Page call(f);
  call("StartEngine", R"({"appId": "a"})");
  const int id = call("CreateLiveCapture", R"({"source": "screen", "renderid": "s1"})")["id"].asInt();
  ASSERT_GT(id, 0);
  const std::string on = "{\"id\": " + std::to_string(id);
  // Both within the budget once the scope makes a frame a second.
  ASSERT_EQ(call.Code("SetLiveCaptureScope",
                      on + R"(, "x": 0, "y": 0, "width": 640, "height": 360, "fps": 1})"),
            0);
  ASSERT_EQ(
      call.Code("SetLiveCaptureEncodeParam", on + R"(, "width": 16384, "height": 15000, "fps": 1})"),
      0);
  auto scopes = [&] {
    size_t n = 0;
    for (const std::string& line : SdkLinesOfChild(1))
      n += line.find(" SetScope ") != std::string::npos;
    return n;
  };
  ASSERT_TRUE(WaitUntil([&] { return Contains(SdkLinesOfChild(1), " SetEncodeParam 16384 15000 1"); }));
  const size_t before = scopes();
  // The page moves and resizes the window a few times; each gives the SDK a
  // new scope.
  for (const char* size : {R"("width": 800, "height": 450)", R"("width": 960, "height": 540)",
                           R"("width": 640, "height": 360)"}) {
    call("LiveCaptureSetWidgetSize", on + ", " + size +
                                         R"(, "assemble": true, "isFullScreen": false,)"
                                         R"( "isMaxSize": false, "isResizeAndMove": true})");
  }
  ASSERT_TRUE(WaitUntil([&] { return scopes() > before; })) << ReadAll(sdk_log_);
  const std::vector<std::string> lines = SdkLinesOfChild(1);
  std::string why;
  EXPECT_TRUE(WithinTheBudget(lines, &why)) << why;
  // The window's scopes come at the page's rate.
  size_t seen = 0;
  for (const std::string& line : lines) {
    if (line.find(" SetScope ") == std::string::npos || seen++ < before)
      continue;
    EXPECT_EQ(line.substr(line.rfind(' ')), " 1") << line;
  }
  // An honest call afterwards is served.
  EXPECT_EQ(call.Code("LiveCapturePreviewStart", on + "}"), 0);
}

// Counts the pixels of the 4K pictures the browser receives.
class ScaledPixels : public zarn_testing::I420FrameProvider {
 public:
  int OnI420Frame(const char*, int, const char*, int, const uint8_t*, const uint8_t*,
                  const uint8_t*, int, int, int, int width, int height, float, int, int64_t, int,
                  const char*, const char*, CefEmsBufferReleaseCallback*) override {
    if (static_cast<long long>(width) * height == lumeth::kMaxScaledPixels) {
      std::lock_guard<std::mutex> lock(lock_);
      ++frames_;
    }
    return 0;
  }
  long long frames() {
    std::lock_guard<std::mutex> lock(lock_);
    return frames_;
  }

 private:
  std::mutex lock_;
  long long frames_ = 0;
};

TEST_F(LumethChildRecoveryTest, ThirtyTwoPlayersScalingTo4KStayWithinTheBudget) {
  auto scaled = std::make_shared<ScaledPixels>();
  ScopedProvider provider(scaled);
  ExtensionChildFixture f(Options());
  ASSERT_TRUE(f.installed);
  LoadIntoFirstBrowser(f);
  if (HasFatalFailure())
    return;
  Page call(f);
  call("StartEngine", R"({"appId": "a"})");
  // A small camera at 60 frames a second, which every player scales to 4K.
  const int camera =
      call("CreateRtcCapture", R"({"classType": 1, "source": "camera", "renderid": "cam"})")["id"]
          .asInt();
  ASSERT_GT(camera, 0);
  const std::string on = R"({"classType": 1, "id": )" + std::to_string(camera);
  ASSERT_EQ(call.Code("SetCameraParam", on + R"(, "width": 320, "height": 180, "frameRate": 60})"),
            0);
  call("SetCaptureStreamId", on + R"(, "streamid": "lesson"})");
  call("StartPush", on + "}");
  long long reserved = 320LL * 180 * 60;
  // Two capturers that make no frame (no preview, no push) but whose
  // settings take nearly all the rest of the budget, so that what the
  // players may scale is about one 4K picture a second: far below what 32
  // players at 60 frames a second ask, however slow this machine is.
  for (const char* renderid : {"big1", "big2"}) {
    const int id = call("CreateRtcCapture", std::string(R"({"classType": 1, "source": "camera",)") +
                                                R"( "renderid": ")" + renderid + "\"}")["id"]
                       .asInt();
    ASSERT_GT(id, 0);
    const std::string big = R"({"classType": 1, "id": )" + std::to_string(id);
    ASSERT_EQ(call.Code("SetCameraParam", big + R"(, "width": 64, "height": 48, "frameRate": 1})"), 0);
    ASSERT_EQ(
        call.Code("SetEncodeParam", big + R"(, "width": 16384, "height": 14800, "frameRate": 1})"),
        0);
    reserved += 16384LL * 14800;
  }
  const double left = static_cast<double>(lumeth::kMaxTotalPixelRate - reserved);
  std::vector<int> players;
  for (size_t i = 0; i < lumeth::kMaxRtcPlayers; ++i) {
    const int id = call("CreateRtcPlayer", R"({"renderid": "p)" + std::to_string(i) +
                                               R"(", "pos": {"x": 0, "y": 0, "width": 4, "height": 4}})")
                       ["id"]
                           .asInt();
    ASSERT_GT(id, 0) << i;
    players.push_back(id);
  }
  for (int id : players) {
    const std::string player = "{\"id\": " + std::to_string(id);
    call("SetRtcXBScale", player + R"(, "is_need_xb_scale": true, "width": 3840, "height": 2160})");
    call("SetPlayerStreamId", player + R"(, "streamid": "lesson"})");
  }
  // No picture was scaled before the first Play: every 4K one counted was
  // admitted after it.
  const auto start = std::chrono::steady_clock::now();
  for (int id : players)
    call("Play", "{\"id\": " + std::to_string(id) + R"(, "streamId": "lesson"})");
  // Six 4K pictures reached the page, or the time they take; what is
  // counted is what the scaler was asked, against the time that passed.
  ASSERT_TRUE(WaitUntil([&] { return scaled->frames() >= 6; }, 120s)) << scaled->frames();
  const long long frames = scaled->frames();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The burst of two pictures, then what the capturers leave.
  EXPECT_LE(static_cast<double>(frames * lumeth::kMaxScaledPixels),
            2.0 * lumeth::kMaxScaledPixels + seconds * left)
      << frames << " 4K pictures in " << seconds << " s";
  // An honest call afterwards is served.
  EXPECT_EQ(call.Code("SetVolume", "{\"id\": " + std::to_string(players[0]) + R"(, "percent": 50})"),
            0);
}

}  // namespace
}  // namespace lumeth_child_test
