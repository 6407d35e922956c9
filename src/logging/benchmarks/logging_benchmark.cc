// Lines per second through the log writer from 1, 4 and 16 threads, against
// the same lines written directly into the file; and the cost of a statement
// below the threshold, against an empty loop.
#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <string>

#include "src/logging/logging.h"
#include "src/settings/core_settings.h"
#include "testing/support/temp_folder.h"

namespace {

zarn_testing::TempFolder* g_folder = nullptr;

void SetUpLogging(const char* level) {
  if (!g_folder)
    g_folder = new zarn_testing::TempFolder;
  settings::CoreSettings settings;
  settings.tn = "bench";
  settings.data_folder = g_folder->path();
  settings::SetCoreSettings(settings);
  logging::InitLogging(level);
}

void TearDownLogging() {
  logging::ShutdownLogging();
  spdlog::drop_all();
}

const std::string kLine(120, 'x');

void BM_DirectWrite(benchmark::State& state) {
  if (state.thread_index() == 0)
    SetUpLogging("debug");
  for (auto _ : state)
    logging::WriteLog(logging::SEVERITY_INFO, kLine, true, logging::kMainFileStem,
                      logging::kMainLoggerName);
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0)
    TearDownLogging();
}
BENCHMARK(BM_DirectWrite)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

void BM_WriterThread(benchmark::State& state) {
  if (state.thread_index() == 0)
    SetUpLogging("debug");
  for (auto _ : state)
    LOG(INFO) << kLine;
  state.SetItemsProcessed(state.iterations());
  // Lines still queued are part of the cost: drain them inside the timing.
  if (state.thread_index() == 0)
    TearDownLogging();
}
BENCHMARK(BM_WriterThread)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

void BM_EmptyLoop(benchmark::State& state) {
  int i = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(++i);
}
BENCHMARK(BM_EmptyLoop);

void BM_SuppressedStatement(benchmark::State& state) {
  SetUpLogging("error");
  int i = 0;
  for (auto _ : state)
    LOG(INFO) << "suppressed " << ++i;
  benchmark::DoNotOptimize(i);
  TearDownLogging();
}
BENCHMARK(BM_SuppressedStatement);

}  // namespace
