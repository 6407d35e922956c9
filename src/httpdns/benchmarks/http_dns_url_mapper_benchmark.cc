// Cost of the URL rewriter per request, as its unbounded map grows (with the
// ratio of a large table's lookup to a small one's), and of the resolver's
// reads while its table is replaced. Baseline: one std::regex
// search, the floor of every GetIpUrl call.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <regex>
#include <thread>
#include <vector>

#include "src/httpdns/http_dns_helper.h"
#include "src/httpdns/http_dns_helper_private.h"
#include "src/httpdns/http_dns_url_mapper.h"
#include "src/settings/core_settings.h"
#include "testing/support/fake_clock.h"
#include "testing/support/temp_folder.h"

namespace {

struct Fixture {
  Fixture() {
    temp.WriteFile("zarnbench_http_cache.json",
                   R"({"api.zarn.com": "10.0.0.1,10.0.0.2", "time": 1700000000, "enable": true})");
    auto core = std::make_shared<settings::CoreSettings>();
    core->data_folder = temp.path();
    auto resolver = std::make_unique<vorla::network::HttpDNSHelperPrivate>(core, 1, &clock);
    resolver->Stop();
    helper = std::make_unique<vorla::network::HttpDNSHelper>(std::move(resolver));
    helper->Init("1.0.0.0", "zarnbench", true, true);
    mapper = std::make_unique<HttpDNSUrlMapper>(helper.get());
  }
  void Fill(int entries) {
    std::string new_url;
    std::string host;
    for (int i = 0; i < entries; ++i)
      mapper->GetIpUrl("", "https://api.zarn.com/page/" + std::to_string(i), new_url, host);
  }
  zarn_testing::TempFolder temp;
  zarn_testing::FakeClock clock{1700000000000};
  std::unique_ptr<vorla::network::HttpDNSHelper> helper;
  std::unique_ptr<HttpDNSUrlMapper> mapper;
};

void BM_RegexSearchBaseline(benchmark::State& state) {
  static const std::regex pattern(R"(^((http://)|(https://))?([a-zA-Z0-9]+\.)+[a-zA-Z]{2,6})");
  std::string url = "https://api.zarn.com:8443/page/x?y=1";
  for (auto _ : state) {
    std::smatch match;
    benchmark::DoNotOptimize(std::regex_search(url, match, pattern));
  }
}
BENCHMARK(BM_RegexSearchBaseline);

void BM_GetIpUrlRewrite(benchmark::State& state) {
  Fixture fixture;
  fixture.Fill(static_cast<int>(state.range(0)));
  std::string new_url;
  std::string host;
  for (auto _ : state)
    benchmark::DoNotOptimize(
        fixture.mapper->GetIpUrl("", "https://api.zarn.com/page/1", new_url, host));
  state.counters["entries"] = static_cast<double>(fixture.mapper->size());
}
BENCHMARK(BM_GetIpUrlRewrite)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_GetIpUrlReferrer(benchmark::State& state) {
  Fixture fixture;
  fixture.Fill(static_cast<int>(state.range(0)));
  std::string new_url;
  std::string host;
  // Worst case: the referrer matches no key, so every key is searched.
  for (auto _ : state)
    benchmark::DoNotOptimize(
        fixture.mapper->GetIpUrl("https://10.9.9.9/", "https://10.9.9.9/x.png", new_url, host));
}
BENCHMARK(BM_GetIpUrlReferrer)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

double Median(std::vector<double> values) {
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

// The same worst-case lookup on a table of 100 000 entries against one of
// 1000, timed in alternating rounds: the lookup should not grow with the table.
// Each side's figure is the median of its rounds, so a round that lost the
// processor to another program moves neither.
void BM_GetIpUrlReferrerTableSize(benchmark::State& state) {
  Fixture small;
  small.Fill(1000);
  Fixture large;
  large.Fill(static_cast<int>(state.range(0)));
  std::string new_url;
  std::string host;
  constexpr int kRound = 64;
  std::vector<double> small_rounds;
  std::vector<double> large_rounds;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRound; ++i)
      benchmark::DoNotOptimize(
          small.mapper->GetIpUrl("https://10.9.9.9/", "https://10.9.9.9/x.png", new_url, host));
    auto middle = std::chrono::steady_clock::now();
    for (int i = 0; i < kRound; ++i)
      benchmark::DoNotOptimize(
          large.mapper->GetIpUrl("https://10.9.9.9/", "https://10.9.9.9/x.png", new_url, host));
    auto end = std::chrono::steady_clock::now();
    small_rounds.push_back(std::chrono::duration<double>(middle - start).count());
    const double seconds = std::chrono::duration<double>(end - middle).count();
    large_rounds.push_back(seconds);
    state.SetIterationTime(seconds);
  }
  const double small_seconds = Median(small_rounds);
  const double large_seconds = Median(large_rounds);
  state.counters["median_of"] = static_cast<double>(large_rounds.size());
  state.counters["large_us"] = large_seconds * 1e6 / kRound;
  state.counters["small_us"] = small_seconds * 1e6 / kRound;
  state.counters["x_1000_entries"] = large_seconds / small_seconds;
}
BENCHMARK(BM_GetIpUrlReferrerTableSize)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

double HeapBytesInUse() {
  return static_cast<double>(mallinfo2().uordblks);
}

void BM_MapMemoryGrowth(benchmark::State& state) {
  for (auto _ : state) {
    Fixture fixture;
    double before = HeapBytesInUse();
    fixture.Fill(100000);
    state.counters["bytes_per_entry"] = (HeapBytesInUse() - before) / fixture.mapper->size();
  }
}
BENCHMARK(BM_MapMemoryGrowth)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_GetIpWhileTableReplaced(benchmark::State& state) {
  Fixture fixture;
  vorla::network::HttpDNSHelperPrivate* resolver = fixture.helper->resolver();
  std::atomic<bool> done{false};
  std::thread writer([&] {
    // Reloads the cache file into the table, taking the table lock for every
    // entry, as fast as it can.
    while (!done)
      resolver->LoadCache();
  });
  for (auto _ : state)
    benchmark::DoNotOptimize(fixture.helper->GetIp("api.zarn.com"));
  done = true;
  writer.join();
}
BENCHMARK(BM_GetIpWhileTableReplaced);

}  // namespace
