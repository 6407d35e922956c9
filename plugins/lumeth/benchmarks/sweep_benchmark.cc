// The plug-in after a sweep of every page method with extreme numbers: the
// frames a second that a camera capturer and a screen capturer then hand to
// the page in real time, the process's CPU share while they do, and its
// resident memory. A number a page may not set shows here as a flood of
// frames, a busy core or a grown process.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <json/json.h>

#include "plugins/lumeth/benchmarks/running_engine.h"
#include "plugins/lumeth/method_table.h"
#include "plugins/lumeth/tests/page_sweep.h"
#include "platform/base/json.h"

namespace {

using lumeth_benchmark::ProcessCpuSeconds;
using lumeth_benchmark::Running;
namespace script = platform::media_sdk::script;

// The kernel gives VmRSS in kB, and stod skips the padding and stops at the unit, so 20480 kB
// comes back as 20.0. A status text without that line gives 0.
double ResidentMegabytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0)
      return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// Reads the id from the callback's last answer, so the answer must be in before Call returns and
// no other call may come between.
int IdOf(Running* running, const std::string& method, const std::string& params) {
  running->Call(method, params);
  Json::Value answer;
  platform::base::ParseJson(running->callback.last, &answer);
  return answer["id"].asInt();
}

void BM_FramesAndMemoryAfterTheSweep(benchmark::State& state) {
  Running running(640, 360);
  running.host.media().set_frames_kept_per_path(1);
  // Runs once per method entry, so each method is swept against newly made objects, whatever the
  // calls before did to the older ones. The renderids stay the same from set to set.
  auto objects = [&] {
    lumeth_sweep::Objects made;
    made.live_camera =
        IdOf(&running, "CreateLiveCapture", R"({"source": "camera", "renderid": "sweep-c"})");
    made.live_screen =
        IdOf(&running, "CreateLiveCapture", R"({"source": "screen", "renderid": "sweep-s"})");
    made.live_player = IdOf(&running, "CreateLivePlayer",
                            R"({"x": 0, "y": 0, "width": 4, "height": 4, "renderid": "sweep-p"})");
    made.rtc_capture = IdOf(&running, "CreateRtcCapture",
                            R"({"classType": 1, "source": "camera", "renderid": "sweep-t"})");
    made.rtc_player =
        IdOf(&running, "CreateRtcPlayer",
             R"({"renderid": "sweep-r", "pos": {"x": 0, "y": 0, "width": 4, "height": 4}})");
    for (int id : {made.live_camera, made.live_screen}) {
      const std::string params = "{\"id\": " + std::to_string(id) + "}";
      running.Call("LiveCaptureRecordStop", params);
      running.Call("LiveCapturePreviewStart", params);
    }
    return made;
  };
  const lumeth_sweep::CallFunction call = [&](const std::string& method,
                                              const std::string& params) {
    // The callback keeps its last text, so only a risen count shows that this call was answered;
    // otherwise the text below is still that of an earlier call.
    const int64_t before = running.callback.answers;
    running.Call(method, params);
    lumeth_sweep::Reply reply;
    reply.answered = running.callback.answers > before;
    reply.text = running.callback.last;
    return reply;
  };
  // Running leaves the SDK in stepped mode, where frames come only on request; this asks for one
  // from the live and RTC capturers.
  const auto frames = [] {
    script::DeliverFramesToAll(script::ObjectKind::kLiveCapture, 1);
    script::DeliverFramesToAll(script::ObjectKind::kRtcCapture, 1);
  };
  for (const lumeth::MethodEntry& entry : lumeth::MethodEntries())
    lumeth_sweep::SweepMethod(entry, objects(), running.home.path(), call, frames);
  // The last swept method may have changed its objects, so one more set is made before frames
  // start to flow in real time.
  objects();
  script::SetFrameMode(script::FrameMode::kRealTime);
  for (auto _ : state) {
    // Frame counts and CPU time are running totals, so the rates come from differences: 60 more
    // frames over 2.0 seconds give 30. The elapsed time is measured because a sleep may overrun.
    const uint64_t camera = running.host.media().frame_count("sweep-c");
    const uint64_t screen = running.host.media().frame_count("sweep-s");
    const double cpu = ProcessCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["camera_frames_per_s"] =
        (running.host.media().frame_count("sweep-c") - camera) / seconds;
    state.counters["screen_frames_per_s"] =
        (running.host.media().frame_count("sweep-s") - screen) / seconds;
    // CPU time adds up over the process's threads, so 3 CPU seconds within 2 seconds show as 150.
    state.counters["cpu_percent"] = (ProcessCpuSeconds() - cpu) / seconds * 100;
  }
  state.counters["rss_mb"] = ResidentMegabytes();
}
BENCHMARK(BM_FramesAndMemoryAfterTheSweep)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
