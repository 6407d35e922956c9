// The request hook per request: the layer's adapter with the client's
// OnBeforeResourceLoad on a classroom request (the referrer is set), and the
// page proxy's HttpDNS look-up per connection over a mapper that already
// remembers 10 000 rewritten URLs. Each case reports microseconds per request
// and its ratio to a bare hook that only lets the request continue, measured
// in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "platform/cef/network_request.h"
#include "platform/cef/request_hook.h"
#include "src/browser/client_handler_requests.h"
#include "src/browser/page_proxy.h"
#include "src/httpdns/http_dns_url_mapper.h"
#include "src/httpdns/ihttp_dns_helper.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRequests = 20000;
constexpr int kMapperEntries = 10000;

class TableResolver : public vorla::network::IHttpDNSHelper {
 public:
  TableResolver() {
    for (int i = 0; i < kMapperEntries; ++i)
      addresses_["h" + std::to_string(i) + ".zarn.test"] = "10.0." + std::to_string(i / 250) +
                                                            "." + std::to_string(i % 250 + 1);
  }
  ~TableResolver() = default;
  void Init(const std::string&, const std::string&, bool, bool) override {}
  std::vector<std::string> GetDomains() override { return {}; }
  std::string GetIp(const std::string& host) override {
    auto it = addresses_.find(host);
    return it == addresses_.end() ? std::string() : it->second;
  }
  std::vector<std::string> GetIps(const std::string& host) override { return {GetIp(host)}; }
  std::string GetClientIp() override { return std::string(); }
  int GetStatus() override { return 0; }

 private:
  std::map<std::string, std::string> addresses_;
};

// A mapper that has rewritten each host's URL once already.
struct FilledMapper {
  FilledMapper() : mapper(&resolver) {
    std::string new_url;
    std::string host;
    for (int i = 0; i < kMapperEntries; ++i)
      mapper.GetIpUrl("", "http://h" + std::to_string(i) + ".zarn.test/api", new_url, host);
  }
  TableResolver resolver;
  HttpDNSUrlMapper mapper;
};

FilledMapper& Mapper() {
  static FilledMapper mapper;
  return mapper;
}

constexpr char kReferrer[] = "http://www.zarn.test/";

double PerRequestMicros(const platform::cef::RequestHook::Hook& hook) {
  platform::cef::RequestHook adapter;
  adapter.Set(hook);
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < kRequests; ++i) {
    benchmark::DoNotOptimize(adapter.OnRequest(
        "GET", "http://h" + std::to_string(i % kMapperEntries) + ".zarn.test/api?i=1",
        "zarn://classroom", "zarn://classroom/index.html"));
  }
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kRequests;
}

double BareMicros() {
  return PerRequestMicros([](platform::cef::NetworkRequest*) {});
}

void Report(benchmark::State& state, double micros_total, double bare_total) {
  const double n = static_cast<double>(state.iterations());
  state.counters["us_per_request"] = micros_total / n;
  state.counters["bare_us_per_request"] = bare_total / n;
  state.counters["x_bare"] = bare_total > 0 ? micros_total / bare_total : 0;
}

void BM_BareHook(benchmark::State& state) {
  double total = 0;
  for (auto _ : state)
    total += BareMicros();
  state.counters["us_per_request"] = total / static_cast<double>(state.iterations());
}
BENCHMARK(BM_BareHook)->Iterations(5)->Unit(benchmark::kMillisecond);

// What every request of the product goes through.
void BM_ClientHookReferrerOnly(benchmark::State& state) {
  double total = 0;
  double bare = 0;
  for (auto _ : state) {
    total += PerRequestMicros([](platform::cef::NetworkRequest* request) {
      Corvane::OnBeforeResourceLoad(request, kReferrer);
    });
    bare += BareMicros();
  }
  Report(state, total, bare);
}
BENCHMARK(BM_ClientHookReferrerOnly)->Iterations(5)->Unit(benchmark::kMillisecond);

// What the page proxy asks for each connection to a mapped host: the
// HttpDNS address over the filled mapper.
void BM_ProxyAddressLookup(benchmark::State& state) {
  double total = 0;
  double bare = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kRequests; ++i) {
      benchmark::DoNotOptimize(Corvane::HttpDNSAddressFor(
          &Mapper().mapper, "https://h" + std::to_string(i % kMapperEntries) + ".zarn.test:443/"));
    }
    total += std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kRequests;
    bare += BareMicros();
  }
  Report(state, total, bare);
}
BENCHMARK(BM_ProxyAddressLookup)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
