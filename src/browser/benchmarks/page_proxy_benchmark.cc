// Page requests through the page proxy against direct connections, measured
// in the same run: sequential GETs of a small answer from a loopback server,
// each on a connection of its own (as the proxy makes every plain http
// request), directly, through the proxy as plain http, and through a CONNECT
// tunnel. Each row reports microseconds per request and its ratio to the
// direct request.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <chrono>
#include <string>
#include <vector>

#include "src/browser/page_proxy.h"
#include "testing/http/http_test_server.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRequests = 200;

enum class Route { kDirect, kProxy, kTunnel };

size_t Discard(char*, size_t size, size_t count, void*) {
  return size * count;
}

// Microseconds per request of |kRequests| GETs of |url| by |route|.
double PerRequestMicros(Route route, const std::string& url, const Corvane::PageProxy& proxy) {
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < kRequests; ++i) {
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Discard);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 10000L);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
    if (route != Route::kDirect) {
      const std::string address = "http://127.0.0.1:" + std::to_string(proxy.port());
      const std::string login = proxy.user() + ":" + proxy.password();
      curl_easy_setopt(curl, CURLOPT_PROXY, address.c_str());
      curl_easy_setopt(curl, CURLOPT_PROXYUSERPWD, login.c_str());
      curl_easy_setopt(curl, CURLOPT_HTTPPROXYTUNNEL, route == Route::kTunnel ? 1L : 0L);
    }
    long status = 0;
    if (curl_easy_perform(curl) == CURLE_OK)
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    if (status != 200)
      return -1;
  }
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kRequests;
}

struct Stand {
  Stand()
      : proxy([](const std::string&) { return std::string("127.0.0.1"); }) {
    server.Start();
    server.Serve("GET", "/a", zarn_testing::HttpResponse::Text(200, std::string(1024, 'a')));
    proxy.Start();
    // A name only the proxy's HttpDNS look-up knows.
    url = "http://api.zarn.test:" + std::to_string(server.port()) + "/a";
    direct_url = server.Url("/a");
  }
  zarn_testing::HttpTestServer server;
  Corvane::PageProxy proxy;
  std::string url;
  std::string direct_url;
};

Stand& TheStand() {
  static Stand* stand = new Stand;
  return *stand;
}

void BM_PageRequest(benchmark::State& state) {
  const Route route = static_cast<Route>(state.range(0));
  Stand& stand = TheStand();
  double total = 0;
  double direct = 0;
  for (auto _ : state) {
    const double micros = PerRequestMicros(
        route, route == Route::kDirect ? stand.direct_url : stand.url, stand.proxy);
    if (micros < 0) {
      state.SkipWithError("a request failed");
      return;
    }
    total += micros;
    direct += PerRequestMicros(Route::kDirect, stand.direct_url, stand.proxy);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["us_per_request"] = total / n;
  state.counters["direct_us_per_request"] = direct / n;
  state.counters["x_direct"] = direct > 0 ? total / direct : 0;
}
BENCHMARK(BM_PageRequest)
    ->ArgName("route")
    ->Arg(static_cast<int>(Route::kDirect))
    ->Arg(static_cast<int>(Route::kProxy))
    ->Arg(static_cast<int>(Route::kTunnel))
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace
