// Latency of a burst of 10 000 ReportEvent calls: the time the caller spends
// posting them, and the time until the worker has built and handed every
// record to the log-service helper; against posting empty tasks to the same
// kind of worker.
#include <benchmark/benchmark.h>
#include <json/json.h>

#include <memory>

#include "src/report/report_manager.h"
#include "src/settings/core_settings.h"
#include "src/sls_helper/sls_helper.h"
#include "src/util/ordered_worker.h"
#include "testing/core_services/sls_sink.h"
#include "testing/support/fake_clock.h"
#include "testing/support/temp_folder.h"

namespace {

constexpr int kBurst = 10000;

void BM_PostEmptyTasks(benchmark::State& state) {
  util::OrderedWorker worker;
  for (auto _ : state) {
    for (int i = 0; i < kBurst; ++i)
      worker.PostTask([] {});
    worker.WaitUntilIdle();
  }
}
BENCHMARK(BM_PostEmptyTasks)->Unit(benchmark::kMillisecond);

void BM_ReportEventBurst(benchmark::State& state) {
  settings::CoreSettings settings;
  zarn_testing::SlsSink sink(settings.builtins.sls_access_key_id, settings.builtins.sls_access_key_secret,
                        settings.builtins.record_aes_key, settings.builtins.record_aes_iv);
  sink.Start();
  zarn_testing::TempFolder folder;
  sink.WriteCaCertificate(folder.Path("ca.pem"));
  settings.tn = "bench";
  settings.data_folder = folder.path();
  settings.builtins.ca_bundle = folder.Path("ca.pem");
  settings.builtins.sls_endpoint = sink.Endpoint();
  // No time service: the first request fails at once on a closed port.
  settings.builtins.time_service_trusted_host = "127.0.0.1";
  settings.time_stamp_server_url = "https://127.0.0.1:1/";
  settings::SetCoreSettings(settings);
  zarn_testing::FakeClock clock;
  sls_helper::SLSHelper sls(settings.builtins);
  ReportManager::Options options;
  options.clock = &clock;
  ReportManager manager(std::make_shared<settings::CoreSettings>(settings), &sls, options);
  manager.GetServerTimeDiff();

  Json::Value value(Json::objectValue);
  value["k"] = "v";
  double post_seconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kBurst; ++i)
      manager.ReportEvent("bench", value);
    post_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    manager.WaitUntilIdle();
  }
  state.counters["post_ms"] = post_seconds * 1000 / state.iterations();
  manager.Shutdown();
  sls.Shutdown();
  settings::SetCoreSettings(settings::CoreSettings());
}
BENCHMARK(BM_ReportEventBurst)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
