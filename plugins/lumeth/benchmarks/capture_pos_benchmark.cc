// LiveCaptureGetPosSync from a page thread, which reads the window's geometry
// on the GUI thread and waits for it, beside the bare round trip of an empty
// task to the GUI thread and back (the floor). Under an Xvfb server of its
// own.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include "platform/gui_thread/gui_thread.h"
#include "plugins/lumeth/benchmarks/running_engine.h"
#include "plugins/lumeth/media_stream_engine.h"
#include "testing/support/xvfb_test_window.h"

namespace {

using lumeth_benchmark::Running;

bool StartDisplay() {
  static zarn_testing::Xvfb xvfb;
  static const bool started = xvfb.Start(1280, 1024);
  if (started) {
    setenv("DISPLAY", xvfb.display().c_str(), 1);
    unsetenv("QT_QPA_PLATFORM");
  }
  return started;
}

void BM_GuiTaskRoundTripFloor(benchmark::State& state) {
  if (!StartDisplay() || !platform::gui_thread::WidgetsAvailable()) {
    state.SkipWithError("no display");
    return;
  }
  for (auto _ : state)
    platform::gui_thread::RunTaskAndWait([] {});
}
BENCHMARK(BM_GuiTaskRoundTripFloor)->UseRealTime();

void BM_CaptureGetPosSync(benchmark::State& state) {
  if (!StartDisplay()) {
    state.SkipWithError("no display");
    return;
  }
  Running running(640, 360);
  const std::string id = running.Create("CreateLiveCapture", R"({"source": "screen", "renderid": "s"})");
  const std::string params = id + "}";
  lumeth::MediaStreamEngine* engine = running.extension.engine();
  for (auto _ : state)
    engine->CallMethod("LiveCaptureGetPosSync", params, &running.callback);
  if (running.callback.last.find("width") == std::string::npos)
    state.SkipWithError(("no window: " + running.callback.last).c_str());
}
BENCHMARK(BM_CaptureGetPosSync)->UseRealTime();

}  // namespace
