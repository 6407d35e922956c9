// The RTC capturer's and player's costs beside memcpy of a frame, in stepped
// frame mode so that every frame is asked for and waited for:
// - the RTC frame path per 1280 x 720 frame, from the SDK's frame to the
//   collection sink: composition, page delivery and the SDK's frame input,
//   with and without the camera-head combination (the shared capturer's
//   camera) and with the face effects switched on (they run only where
//   a display and GL exist; without them the engine is not running and the
//   case measures the same path);
// - the RTC player's video path per frame to the host, plain, with the XB
//   scale and with the copy into the default video cache.
#include <benchmark/benchmark.h>
#include <time.h>

#include <cstring>
#include <string>
#include <vector>

#include <json/json.h>

#include "platform/media_sdk/media_sdk_script.h"
#include "plugins/lumeth/benchmarks/running_engine.h"
#include "plugins/lumeth/default_video_cache.h"
#include "plugins/lumeth/extension_impl.h"
#include "testing/support/fake_extension_host.h"
#include "testing/support/temp_folder.h"
#include "platform/base/json.h"

namespace {

namespace script = platform::media_sdk::script;

using lumeth_benchmark::CountingCallback;
using lumeth_benchmark::ProcessCpuSeconds;
using lumeth_benchmark::Running;

void BM_MemcpyOf720pFrame(benchmark::State& state) {
  const size_t bytes = 1280 * 720 * 3 / 2;
  std::vector<uint8_t> source(bytes, 50), target(bytes);
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), bytes);
    benchmark::DoNotOptimize(target.data());
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_MemcpyOf720pFrame);

// range(0): 0 a table camera, 1 the shared camera with the combination on,
// 2 a table camera with the face effects switched on.
void BM_RtcFramePath(benchmark::State& state) {
  Running running(1280, 720);
  const int mode = static_cast<int>(state.range(0));
  std::string id;
  if (mode == 1) {
    running.Call("CreateRtcCapture", R"({"classType": 0})");
    running.Call("SetIsNeedCombineCap", R"({"isNeedCombine": 2, "id": 1})");
    id = R"({"classType": 0)";
  } else {
    running.Call("CreateRtcCapture", R"({"classType": 1, "source": "camera", "renderid": "t1"})");
    Json::Value answer;
    platform::base::ParseJson(running.callback.last, &answer);
    id = R"({"classType": 1, "id": )" + std::to_string(answer["id"].asInt());
  }
  running.Call("SetCaptureRenderID", id + R"(, "renderid": "t1"})");
  running.Call("SetCameraParam", id + R"(, "width": 1280, "height": 720, "frameRate": 30})");
  if (mode == 2)
    running.Call("StartSenseMe", "{}");
  running.Call("StartPreview", id + "}");
  const script::Target target{script::ObjectKind::kRtcCapture, 0, ""};
  const double cpu_before = ProcessCpuSeconds();
  for (auto _ : state) {
    if (script::DeliverFrames(target, 1) != 1) {
      state.SkipWithError(("no frame: " + running.callback.last).c_str());
      break;
    }
  }
  state.counters["cpu_ms_per_frame"] =
      benchmark::Counter((ProcessCpuSeconds() - cpu_before) * 1000 / state.iterations());
  state.counters["page_frames"] = static_cast<double>(running.host.media().frame_count("t1"));
  if (mode == 2)
    running.Call("EndSenseMe", "{}");
}
BENCHMARK(BM_RtcFramePath)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// range(0): 0 plain, 1 with the XB scale to 644 x 364, 2 with the copy into
// the default video cache.
void BM_RtcPlayerVideoPath(benchmark::State& state) {
  Running running(1280, 720);
  const int mode = static_cast<int>(state.range(0));
  running.Call("CreateRtcCapture", R"({"classType": 1, "source": "camera", "renderid": "t1"})");
  Json::Value answer;
  platform::base::ParseJson(running.callback.last, &answer);
  const std::string capture = R"({"classType": 1, "id": )" + std::to_string(answer["id"].asInt());
  running.Call("SetCameraParam", capture + R"(, "width": 1280, "height": 720, "frameRate": 30})");
  running.Call("SetCaptureStreamId", capture + R"(, "streamid": "b1"})");
  running.Call("StartPush", capture + "}");
  const std::string player = running.Create(
      "CreateRtcPlayer", R"({"renderid": "p1", "pos": {"x": 0, "y": 0, "width": 1, "height": 1}})");
  running.Call("SetPlayerStreamId", player + R"(, "streamid": "b1", "confId": ""})");
  if (mode == 1)
    running.Call("SetRtcXBScale", player + R"(, "is_need_xb_scale": true, "width": 644, "height": 364})");
  if (mode == 2) {
    lumeth::DefaultVideoCache::Instance().SetChosenStreamId("b1");
    lumeth::DefaultVideoCache::Instance().SetReferenceSize(640, 360);
  }
  running.Call("Play", player + R"(, "streamId": "b1"})");
  const script::Target target{script::ObjectKind::kRtcCapture, 0, ""};
  uint64_t seen = running.host.media().frame_count("p1");
  for (auto _ : state) {
    if (script::DeliverFrames(target, 1) != 1 ||
        !running.host.media().WaitForFrames("p1", ++seen)) {
      state.SkipWithError("no frame at the player");
      break;
    }
    if (mode == 2)
      lumeth::DefaultVideoCache::Instance().Clear();
  }
  state.SetItemsProcessed(state.iterations());
  if (mode == 2)
    lumeth::DefaultVideoCache::Instance().SetChosenStreamId("");
}
BENCHMARK(BM_RtcPlayerVideoPath)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
