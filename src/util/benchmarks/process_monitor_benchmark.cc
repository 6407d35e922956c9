// The cost of one monitor sample, against the plain read of /proc/self/stat
// that every sample makes at least once.
#include <benchmark/benchmark.h>

#include "src/util/process_monitor.h"
#include "src/util/process_stats.h"

namespace {

void BM_ReadProcSelfStat(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(util::ReadProcText("/proc/self/stat"));
}
BENCHMARK(BM_ReadProcSelfStat);

void BM_ProcessMonitorSample(benchmark::State& state) {
  util::ProcessMonitor::Options options;
  options.server_time_diff = [] { return int64_t{0}; };
  util::ProcessMonitor monitor(options);
  // The series grow by one element per sample; at benchmark lengths that is
  // noise against the five /proc reads.
  for (auto _ : state)
    monitor.Sample();
}
BENCHMARK(BM_ProcessMonitorSample);

}  // namespace
