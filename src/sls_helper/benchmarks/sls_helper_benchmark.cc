// SendLog records per second from 1 and 8 threads into the loopback sink,
// against the record encryption alone that every SendLog makes.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "src/crypto/crypto_util.h"
#include "src/settings/builtin_settings.h"
#include "src/sls_helper/sls_helper.h"
#include "testing/core_services/sls_sink.h"
#include "testing/support/temp_folder.h"

namespace {

const std::string kRecord =
    R"({"bt":"4","ft":"5","st":"2","lid":1,"lc":{"event_name":"bench","event_content":{"k":"v"}}})";

struct SinkFixture {
  SinkFixture()
      : sink(builtins.sls_access_key_id, builtins.sls_access_key_secret, builtins.record_aes_key,
             builtins.record_aes_iv) {
    sink.Start();
    sink.WriteCaCertificate(folder.Path("ca.pem"));
    builtins.ca_bundle = folder.Path("ca.pem");
    builtins.sls_endpoint = sink.Endpoint();
  }
  settings::BuiltinSettings builtins;
  zarn_testing::TempFolder folder;
  zarn_testing::SlsSink sink;
};

void BM_EncryptRecordOnly(benchmark::State& state) {
  settings::BuiltinSettings builtins;
  for (auto _ : state)
    benchmark::DoNotOptimize(
        crypto::AesCbcEncryptBase64(kRecord, builtins.record_aes_key, builtins.record_aes_iv));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncryptRecordOnly);

SinkFixture* g_fixture = nullptr;
sls_helper::SLSHelper* g_helper = nullptr;

void BM_SendLog(benchmark::State& state) {
  if (state.thread_index() == 0) {
    g_fixture = new SinkFixture;
    g_helper = new sls_helper::SLSHelper(g_fixture->builtins);
    // The producer is made by the first SendLog; that is not what is measured.
    g_helper->SendLog("vorla_log", kRecord);
  }
  int refused = 0;
  for (auto _ : state)
    refused += g_helper->SendLog("vorla_log", kRecord) != 0;
  state.SetItemsProcessed(state.iterations());
  state.counters["refused"] = benchmark::Counter(refused, benchmark::Counter::kAvgThreads);
  if (state.thread_index() == 0) {
    delete g_helper;  // sends what is held, bounded
    delete g_fixture;
  }
}
BENCHMARK(BM_SendLog)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
