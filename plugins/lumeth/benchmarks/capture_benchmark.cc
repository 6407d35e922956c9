// The live capturer's costs beside their baselines, all in stepped frame mode
// so that every frame is asked for and waited for:
// - the capture frame path (copy, compose, watermark, page delivery and the
//   SDK's frame input) per frame at 720p and 1080p, beside memcpy of a frame;
// - capturer -> SDK loopback -> live player -> host at 1080p in frames per
//   second, beside the SDK's capturer -> loopback -> player alone: the ratio
//   of the two is Lumeth's own cost;
// - VideoShare::Combine per screen frame at 1280 and 1920 wide, scaling the
//   background for every frame against once per size;
// - the player's XB scale, I420Scale 1280 x 720 -> 644 x 364, beside a copy.
#include <benchmark/benchmark.h>
#include <libyuv.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <json/json.h>

#include "platform/media_sdk/media_sdk_script.h"
#include "platform/media_sdk/vantor_media_sdk.h"
#include "platform/os/folders.h"
#include "plugins/lumeth/benchmarks/running_engine.h"
#include "plugins/lumeth/extension_impl.h"
#include "plugins/lumeth/video_share.h"
#include "testing/support/fake_extension_host.h"
#include "testing/support/temp_folder.h"

namespace {

namespace script = platform::media_sdk::script;

using lumeth_benchmark::CountingCallback;
using lumeth_benchmark::ProcessCpuSeconds;
using lumeth_benchmark::Running;

// Knows the two widths registered below; any width other than 1920 is taken as 720 lines high, so
// a new Arg needs its height added here.
int HeightOf(int width) {
  return width == 1920 ? 1080 : 720;
}

void BM_MemcpyOfFrame(benchmark::State& state) {
  // I420 takes one and a half bytes a pixel: 1382400 bytes at 1280 x 720 and 3110400 at 1920 x
  // 1080.
  const size_t bytes = static_cast<size_t>(state.range(0)) * HeightOf(state.range(0)) * 3 / 2;
  std::vector<uint8_t> source(bytes, 50), target(bytes);
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), bytes);
    benchmark::DoNotOptimize(target.data());
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_MemcpyOfFrame)->Arg(1280)->Arg(1920);

// Sets up a camera capture with a watermark and a running preview through the plug-in's page
// calls, then asks for one frame per iteration, so the time of an iteration is the cost of one
// frame.
void BM_CaptureFramePath(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = HeightOf(width);
  Running running(width, height);
  const std::string id =
      running.Create("CreateLiveCapture", R"({"source": "camera", "renderid": "c1"})");
  // The string from Create is a JSON object left open after the id: each call appends its own
  // fields and the closing brace, or just the brace when it has none.
  const std::string size = R"(, "width": )" + std::to_string(width) +
                           R"(, "height": )" + std::to_string(height) + R"(, "fps": 30})";
  running.Call("SetLiveCaptureCameraParam", id + size);
  running.Call("SetLiveCaptureEncodeParam", id + size);
  running.Call("LiveCaptureAddWaterMark", id + R"(, "waterMark": true})");
  running.Call("LiveCapturePreviewStart", id + "}");
  const script::Target target{script::ObjectKind::kLiveCapture, 0, ""};
  // Read after the setup calls, so their cost stays out of the per-frame figure.
  const double cpu_before = ProcessCpuSeconds();
  for (auto _ : state) {
    if (script::DeliverFrames(target, 1) != 1) {
      state.SkipWithError(("no frame: " + running.callback.last).c_str());
      break;
    }
  }
  // Seconds to milliseconds, shared among the frames: 0.5 s over 100 iterations gives 5 ms.
  state.counters["cpu_ms_per_frame"] =
      benchmark::Counter((ProcessCpuSeconds() - cpu_before) * 1000 / state.iterations());
  // The loop checks just what DeliverFrames answers; this count shows whether the frames also
  // reached the page's renderer c1.
  state.counters["page_frames"] = static_cast<double>(running.host.media().frame_count("c1"));
}
BENCHMARK(BM_CaptureFramePath)->Arg(1280)->Arg(1920)->Unit(benchmark::kMillisecond);

// The floor of the end-to-end path: the same frames through the SDK alone,
// from its capturer through the loopback to a player's media callback.
class FrameCounter : public VantorMediaSdk::MediaDataCallBack {
 public:
  void OnMediaData(VantorMediaSdk::MediaFrame, int) override { ++frames; }
  void OnSnapShotData(const char*, int, int, int) override {}
  // Atomic because the benchmark loop reads it while the SDK may be calling back on another
  // thread.
  std::atomic<int64_t> frames{0};
};

// Sends one frame at a time and waits until the player's callback has counted it, so frames never
// pile up and an iteration is one full trip from capturer to player.
void BM_SdkLoopbackAloneAt1080p(benchmark::State& state) {
  namespace sdk = VantorMediaSdk;
  // The script's devices and frame mode belong to no object, so they are reset here and again at
  // the end to keep one benchmark's settings from reaching another.
  script::Reset();
  std::vector<script::Device> devices = script::DefaultDevices();
  // Leaves the camera a single mode, the same 1920 x 1080 at 30 that the capture is set to below.
  for (script::Device& device : devices) {
    if (device.type == sdk::DEVICE_CAMERA)
      device.resolutions = {{1920, 1080, 30}};
  }
  script::SetDevices(devices);
  script::SetFrameMode(script::FrameMode::kStepped);
  sdk::InitMediaSdk();
  sdk::ILiveCapture* capture = sdk::CreateLiveCapture();
  capture->SetCameraParam(1920, 1080, 30);
  capture->SetEncodeParam(1920, 1080, 30);
  capture->AddPushUrl("rtmp://127.0.0.1/live/b");
  FrameCounter counter;
  sdk::ILivePlayer* player = sdk::CreateLivePlayer(nullptr, 0, 0, 1, 1);
  // The player is given the address of a local, so it has to be destroyed before this function
  // returns.
  player->SetMediaCallBack(&counter, sdk::MediaVideoRender, nullptr);
  player->SetUrl("rtmp://127.0.0.1/live/b");
  player->Play();
  capture->PushStart();
  const script::Target target{script::ObjectKind::kLiveCapture, 0, ""};
  int64_t sent = 0;
  for (auto _ : state) {
    if (script::DeliverFrames(target, 1) != 1) {
      state.SkipWithError("the capturer made no frame");
      break;
    }
    ++sent;
    // A lost frame ends the run with an error after ten seconds instead of hanging it. Yielding
    // rather than sleeping keeps a sleep's length out of the measured time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (counter.frames < sent && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    // The wait ends on arrival or on the deadline, so the count is looked at again to tell which.
    if (counter.frames < sent) {
      state.SkipWithError("no frame at the player");
      break;
    }
  }
  // One item is one frame, so the reported items per second are frames per second.
  state.SetItemsProcessed(state.iterations());
  player->Destroy();
  capture->Destroy();
  sdk::UnInitMediaSdk();
  script::Reset();
}
// Real time is needed because the loop waits for work that may run on other threads, which this
// thread's CPU time would miss.
BENCHMARK(BM_SdkLoopbackAloneAt1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same trip as BM_SdkLoopbackAloneAt1080p, but set up through page calls and ended at the
// host's renderer p1. Push and player use one URL, which is what joins them in the loopback.
void BM_CaptureToPlayerAt1080p(benchmark::State& state) {
  Running running(1920, 1080);
  const std::string id =
      running.Create("CreateLiveCapture", R"({"source": "camera", "renderid": "c1"})");
  const std::string size = R"(, "width": 1920, "height": 1080, "fps": 30})";
  running.Call("SetLiveCaptureCameraParam", id + size);
  running.Call("SetLiveCaptureEncodeParam", id + size);
  running.Call("SetLiveCapturePushUrls", id + R"(, "url": ["rtmp://127.0.0.1/live/b"]})");
  running.Call("LiveCapturePushStart", id + "}");
  const std::string player = running.Create(
      "CreateLivePlayer", R"({"x": 0, "y": 0, "width": 1, "height": 1, "renderid": "p1"})");
  running.Call("SetLivePlayerUrl", player + R"(, "url": "rtmp://127.0.0.1/live/b", "lineid": 0})");
  running.Call("LivePlayerStart", player + "}");
  const script::Target target{script::ObjectKind::kLiveCapture, 0, ""};
  // Starts from the frames p1 already has, so a frame from before the loop is not taken for the
  // first one asked for.
  uint64_t seen = running.host.media().frame_count("p1");
  for (auto _ : state) {
    // The expected count goes up by one only when a frame was delivered, as the second test is
    // skipped otherwise.
    if (script::DeliverFrames(target, 1) != 1 ||
        !running.host.media().WaitForFrames("p1", ++seen)) {
      state.SkipWithError("no frame at the player");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CaptureToPlayerAt1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

// range(1): 1 scales the background once per size, 0 for every frame.
void BM_CombineScreenFrame(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = width * 9 / 16;
  lumeth::VideoShare share(platform::os::GetProgramFolder() + "/");
  share.set_background_cached(state.range(1) != 0);
  CountingCallback callback;
  share.SetIsNeedCombine(R"({"isNeedCombine": 2, "id": 1})", &callback);
  // Builds a plain grey I420 frame. The chroma sizes round up, so an odd width or height keeps its
  // last column or row: 5 x 3 gets chroma planes of 3 x 2.
  auto frame_of = [](int w, int h, uint8_t luma) {
    lumeth::CaptureFrame frame;
    frame.width = w;
    frame.height = h;
    frame.y_stride = w;
    frame.u_stride = frame.v_stride = (w + 1) / 2;
    frame.y.assign(static_cast<size_t>(w) * h, luma);
    frame.u.assign(static_cast<size_t>(frame.u_stride) * ((h + 1) / 2), 128);
    frame.v = frame.u;
    return frame;
  };
  lumeth::CaptureFrame head = frame_of(320, 240, 90);
  // The head frame goes in once, before the timing; the loop then times screen frames alone.
  share.Combine(&head, false);
  const lumeth::CaptureFrame screen = frame_of(width, height, 200);
  for (auto _ : state) {
    // Combine may write into the frame it is given, so each iteration starts from a new copy. That
    // copy is timed too, equally in the cached and uncached runs.
    lumeth::CaptureFrame frame = screen;
    share.Combine(&frame, true);
    benchmark::DoNotOptimize(frame.y.data());
  }
}
// Each width runs with the cache off and on, so the difference within a pair is what scaling the
// background for every frame costs.
BENCHMARK(BM_CombineScreenFrame)->Args({1280, 0})->Args({1280, 1})->Args({1920, 0})->Args({1920, 1});

// The baseline for the scale below: the same 1280 x 720 source, all three planes copied at full
// size. Neither sets a byte rate, so compare their times per iteration.
void BM_CopyOf720pFrameForScale(benchmark::State& state) {
  std::vector<uint8_t> y(1280 * 720, 50), u(640 * 360, 128), v(640 * 360, 128);
  std::vector<uint8_t> ty(y.size()), tu(u.size()), tv(v.size());
  for (auto _ : state) {
    libyuv::I420Copy(y.data(), 1280, u.data(), 640, v.data(), 640, ty.data(), 1280, tu.data(), 640,
                     tv.data(), 640, 1280, 720);
    benchmark::DoNotOptimize(ty.data());
  }
}
BENCHMARK(BM_CopyOf720pFrameForScale);

void BM_XBScale720pTo644x364(benchmark::State& state) {
  std::vector<uint8_t> y(1280 * 720, 50), u(640 * 360, 128), v(640 * 360, 128);
  // Half of 644 x 364 each way is 322 x 182, so the chroma planes fit exactly with 322 as their
  // stride.
  std::vector<uint8_t> ty(644 * 364), tu(322 * 182), tv(322 * 182);
  for (auto _ : state) {
    libyuv::I420Scale(y.data(), 1280, u.data(), 640, v.data(), 640, 1280, 720, ty.data(), 644,
                      tu.data(), 322, tv.data(), 322, 644, 364, libyuv::kFilterNone);
    benchmark::DoNotOptimize(ty.data());
  }
}
BENCHMARK(BM_XBScale720pTo644x364);

}  // namespace
