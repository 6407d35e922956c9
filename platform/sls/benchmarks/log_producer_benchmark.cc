// Producer throughput into the loopback sink, against building the same logs
// without sending; and the memory the producer holds while the service is
// down, which stays under its 64 MiB limit because later logs are refused.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/sls/log_producer.h"
#include "testing/core_services/sls_sink.h"
#include "testing/support/temp_folder.h"

namespace {

// The sink is built with the same id and key that MakeConfig gives the producer, so both uses have
// to change together.
const char kId[] = "bench-id";
const char kKey[] = "bench-key";
// With the 7-byte key and the producer's 16 bytes of overhead, one log of this value counts as 223
// bytes against the buffer limit.
const std::string kValue(200, 'v');

// Writes the sink's certificate into the folder before naming it in the config, so the folder has
// to outlive the producer. Both callers start the sink first.
platform::sls::LogProducerConfig MakeConfig(zarn_testing::SlsSink* sink, zarn_testing::TempFolder* folder) {
  sink->WriteCaCertificate(folder->Path("ca.pem"));
  platform::sls::LogProducerConfig config;
  config.endpoint = sink->Endpoint();
  config.project = "bench";
  config.logstore = "vorla_log";
  config.access_id = kId;
  config.access_key = kKey;
  config.ca_bundle = folder->Path("ca.pem");
  config.connect_timeout_ms = 1000;
  config.total_timeout_ms = 2000;
  config.destroy_timeout_ms = 1000;
  return config;
}

// Passes flush as 0, so batches close by count, size or age. The status returned is what
// BM_HeldWhileSinkDown counts.
int AddOne(platform::sls::LogProducer* producer) {
  const char* keys[] = {"content"};
  size_t key_lengths[] = {7};
  const char* values[] = {kValue.data()};
  size_t value_lengths[] = {kValue.size()};
  return producer->GetClient()->AddLogWithLen(1, keys, key_lengths, values, value_lengths, 0);
}

void BM_BuildLogOnly(benchmark::State& state) {
  const char* keys[] = {"content"};
  size_t key_lengths[] = {7};
  for (auto _ : state) {
    std::string copy(keys[0], key_lengths[0]);
    copy.append(kValue);
    benchmark::DoNotOptimize(copy);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BuildLogOnly);

void BM_ProducerIntoSink(benchmark::State& state) {
  zarn_testing::TempFolder folder;
  zarn_testing::SlsSink sink(kId, kKey, "0123456789abcdef", "0123456789abcdef");
  sink.Start();
  auto producer = platform::sls::LogProducer::Create(MakeConfig(&sink, &folder), nullptr);
  for (auto _ : state)
    AddOne(producer.get());
  producer.reset();  // delivery of what is held counts too
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * kValue.size());
}
// Sending happens on the producer's own threads, so rates are taken over wall time and not over
// this thread's CPU time.
BENCHMARK(BM_ProducerIntoSink)->UseRealTime();

void BM_HeldWhileSinkDown(benchmark::State& state) {
  zarn_testing::TempFolder folder;
  zarn_testing::SlsSink sink(kId, kKey, "0123456789abcdef", "0123456789abcdef");
  sink.Start();
  // Set before the producer exists, so no batch gets through ahead of the outage.
  sink.DropConnections(true);
  auto producer = platform::sls::LogProducer::Create(MakeConfig(&sink, &folder), nullptr);
  size_t most_held = 0;
  int64_t refused = 0;
  for (auto _ : state) {
    // 100 MiB of logs offered to a service that never answers.
    for (int i = 0; i < 500000; ++i) {
      // The comparison adds 1 for a refused log and 0 otherwise. About 300,900 logs of 223 bytes
      // fill 64 MiB.
      refused += AddOne(producer.get()) == platform::sls::kAddBufferFull;
      if (i % 1000 == 0)
        most_held = std::max(most_held, producer->HeldBytes());
    }
  }
  state.counters["held_MiB"] = static_cast<double>(most_held) / (1024 * 1024);
  state.counters["refused"] = static_cast<double>(refused);
  if (most_held >= 64u * 1024 * 1024)
    state.SkipWithError("held 64 MiB or more");
  producer.reset();
}
// One iteration already offers all 500000 logs, and the refused count would add up over further
// ones.
BENCHMARK(BM_HeldWhileSinkDown)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
