// CallMethod round trip in the browser process: from the host's CallMethod on
// the calling thread to the echo plug-in's answer at a recording callback,
// answered at once and from the plug-in's own thread, against a direct call of
// the plug-in's IExtension::CallMethod as the floor.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "src/extension/benchmarks/in_process_echo.h"

namespace {

using Clock = std::chrono::steady_clock;

using zarn_benchmarks::CountingCallback;
using LoadedEcho = zarn_benchmarks::InProcessEcho;

// Built on first use and never deleted, so the benchmarks share one loaded plug-in and its unload
// does not run at exit.
LoadedEcho& Echo() {
  static LoadedEcho* echo = new LoadedEcho(ECHO_EXTENSION_PATH);
  return *echo;
}

// Sorts |micros| in place. With 200 samples p50 is element 100 and p99 element 198; a single
// sample serves as both.
void ReportPercentiles(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty())
    return;
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

// Keeps one call in flight at a time. The callback's count is never reset, so the third pass waits
// for a total of three answers; a lost answer would block here for good.
void RoundTrip(benchmark::State& state, const std::string& method) {
  LoadedEcho& echo = Echo();
  const std::string params = "{\"payload\":\"0123456789\"}";
  CountingCallback callback;
  std::vector<double> micros;
  micros.reserve(100000);
  int expected = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    echo.host->CallMethod("echo", method.c_str(), static_cast<int>(method.size()), params.c_str(),
                          static_cast<int>(params.size()), &callback);
    callback.WaitFor(++expected);
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  ReportPercentiles(state, micros);
}

void BM_HostCallMethodAnsweredAtOnce(benchmark::State& state) {
  RoundTrip(state, "Echo");
}
void BM_HostCallMethodAnsweredFromPluginThread(benchmark::State& state) {
  RoundTrip(state, "AnswerLater");
}

// The floor: the plug-in's own CallMethod on the object the host loaded.
class DirectProbe : public zarn::extension::IExtensionMethodCallback {
 public:
  // A plain int without a lock: the probe is meant for answers that arrive on the calling thread,
  // and the loop below does not wait for them.
  void OnFailed(int, const char*, int) override { ++answers; }
  void OnSucceed(const char*, int) override { ++answers; }
  int answers = 0;
};

void BM_DirectPluginCallMethod(benchmark::State& state) {
  LoadedEcho& echo = Echo();
  zarn::extension::IExtension* extension = nullptr;
  // RTLD_NOLOAD gives a handle only if the library is already in the process, so Echo() has to run
  // first. This measures the host's loaded copy rather than a second one.
  void* handle = dlopen(echo.library.c_str(), RTLD_NOW | RTLD_NOLOAD);
  auto entry =
      handle ? reinterpret_cast<GetIExtensionFunction>(dlsym(handle, "GetIExtension")) : nullptr;
  if (entry)
    entry(&extension);
  if (!extension) {
    state.SkipWithError("echo plug-in not loaded");
    return;
  }
  const std::string method = "Echo";
  const std::string params = "{\"payload\":\"0123456789\"}";
  DirectProbe callback;
  std::vector<double> micros;
  for (auto _ : state) {
    auto start = Clock::now();
    // The 4 is the length of "Echo" and must change with |method|.
    extension->CallMethod(method.c_str(), 4, params.c_str(), static_cast<int>(params.size()),
                          &callback);
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  ReportPercentiles(state, micros);
  dlclose(handle);
}

// The library's CPU time leaves out time spent blocked in WaitFor; the p50 and p99 counters are
// wall-clock and include it.
BENCHMARK(BM_DirectPluginCallMethod);
BENCHMARK(BM_HostCallMethodAnsweredAtOnce);
BENCHMARK(BM_HostCallMethodAnsweredFromPluginThread);

}  // namespace
