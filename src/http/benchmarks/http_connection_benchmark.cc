// The core library's HTTP connection against plain libcurl on loopback: a
// 200 MB download into a file against a bare easy transfer into a file, and a
// small form post against the bare transport. Each iteration runs both, so
// the ratio compares runs on the same machine state.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "src/http/http_connection_win.h"
#include "platform/http/http_transport.h"
#include "testing/http/http_test_server.h"
#include "testing/support/temp_folder.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kDownloadBytes = 200u * 1024 * 1024;

// Built on first use, shared by both benchmarks and deliberately never freed, so nothing has to be
// torn down at exit. When Start fails, the server is returned with no answers registered.
zarn_testing::HttpTestServer* Server() {
  static zarn_testing::HttpTestServer* server = [] {
    auto* made = new zarn_testing::HttpTestServer();
    if (made->Start() != zarn_testing::HttpTestServer::kOk)
      return made;
    std::string body(kDownloadBytes, '\0');
    // Marks the first byte of each 4096-byte block with the block's number cut to one char, so
    // block 1 holds 1 and block 256 holds 0 again; the other bytes stay zero.
    for (size_t i = 0; i < body.size(); i += 4096)
      body[i] = static_cast<char>(i / 4096);
    made->ServeBody("/big.bin", std::move(body));
    made->Serve("POST", "/form", zarn_testing::HttpResponse::Text(200, "{\"code\":0}"));
    return made;
  }();
  return server;
}

// libcurl takes a return value other than the byte count as a write error. It passes 1 as |size|,
// so the item count fwrite returns is that byte count.
size_t WriteToFile(char* data, size_t size, size_t count, void* file) {
  return std::fwrite(data, size, count, static_cast<std::FILE*>(file));
}

bool BareCurlDownload(const std::string& url, const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file)
    return false;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteToFile);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, file);
  // "*" turns proxies off for all hosts, so one named in the environment cannot take the loopback
  // transfer.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  const CURLcode result = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  // fclose comes first so that the file is closed whatever the transfer gave, and a failure to
  // flush the last bytes counts as a failed download.
  return std::fclose(file) == 0 && result == CURLE_OK;
}

double Seconds(Clock::duration duration) {
  return std::chrono::duration<double>(duration).count();
}

void BM_Download200MB(benchmark::State& state) {
  const std::string url = Server()->Url("/big.bin");
  zarn_testing::TempFolder folder;
  const std::string path = folder.Path("big.bin");
  double connection_s = 0;
  double curl_s = 0;
  for (auto _ : state) {
    // The connection resumes from what the file already holds, so a full file left by the previous
    // iteration would leave nothing to measure.
    std::remove(path.c_str());
    auto start = Clock::now();
    Corvane::HttpConnectionWin connection;
    // This span includes the HEAD request and the fsync that DownloadResumable makes; the bare
    // transfer does neither, so their cost is part of the ratio.
    if (!connection.Download(url, path, nullptr))
      state.SkipWithError("the connection's download failed");
    connection_s += Seconds(Clock::now() - start);
    std::remove(path.c_str());
    start = Clock::now();
    if (!BareCurlDownload(url, path))
      state.SkipWithError("the bare download failed");
    curl_s += Seconds(Clock::now() - start);
  }
  std::remove(path.c_str());
  // Megabytes over all iterations: two of them give 400, divided below by the summed seconds of
  // each side.
  const double megabytes =
      static_cast<double>(kDownloadBytes) / (1024 * 1024) * static_cast<double>(state.iterations());
  state.counters["connection_MBps"] = megabytes / connection_s;
  state.counters["bare_curl_MBps"] = megabytes / curl_s;
  // Above 1 the connection is the slower side; 1.1 means it took a tenth longer.
  state.counters["time_ratio"] = connection_s / curl_s;
}
BENCHMARK(BM_Download200MB)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PostForm(benchmark::State& state) {
  const std::string url = Server()->Url("/form");
  const std::string body = "productNo=zarn&clientType=t1&guid=g&memory=8";
  const std::string headers = "appId:1002\r\nContent-type: application/x-www-form-urlencoded\r\n";
  double connection_s = 0;
  double transport_s = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    Corvane::HttpConnectionWin connection;
    benchmark::DoNotOptimize(connection.Post(url, body, headers));
    connection_s += Seconds(Clock::now() - start);
    start = Clock::now();
    net::HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.body = body;
    // The same two headers as in |headers|, already split, so the ratio also holds the
    // connection's cost of splitting its text.
    request.headers = {"appId:1002", "Content-type: application/x-www-form-urlencoded"};
    net::HttpResponse response;
    benchmark::DoNotOptimize(net::PerformHttpRequest(request, &response));
    transport_s += Seconds(Clock::now() - start);
  }
  // Mean microseconds for one post: 0.05 s summed over 200 iterations gives 250.
  state.counters["connection_us"] = connection_s * 1e6 / static_cast<double>(state.iterations());
  state.counters["bare_transport_us"] = transport_s * 1e6 / static_cast<double>(state.iterations());
  state.counters["time_ratio"] = connection_s / transport_s;
}
BENCHMARK(BM_PostForm)->Iterations(200)->UseRealTime();

}  // namespace
