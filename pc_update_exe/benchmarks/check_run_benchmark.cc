// Wall time of a whole check run of the real Prandel (start, resolver, server
// time, update request, report, exit) against instant loopback peers, and
// against a time service that never answers, which its time-out bounds.
#include <benchmark/benchmark.h>

#include "pc_update_exe/benchmarks/prandel_peers.h"

namespace {

using prandel_bench::PrandelPeers;

void BM_CheckRun(benchmark::State& state) {
  static PrandelPeers* peers = new PrandelPeers();
  bool silent_time = state.range(0) != 0;
  peers->WriteAppJson(silent_time);
  for (auto _ : state) {
    if (peers->Run({"--report=true"}) != 3)
      state.SkipWithError("the check did not end with 3");
  }
  state.counters["time_limit_ms"] = silent_time ? PrandelPeers::kServerTimeLimitMs : 0;
}
BENCHMARK(BM_CheckRun)
    ->ArgName("silent_time_service")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

}  // namespace
