// Download throughput of a 200 MB file from the loopback HTTPS server through
// each connection, fresh and resumed from the middle, against the bare
// transport streaming the same answer into nothing: alone, and after each
// download in the same run for the ratio counter (the median of the pairs).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "pc_update_exe/downloader/http_connection_curl.h"
#include "pc_update_exe/downloader/http_connection_win.h"
#include "pc_update_exe/util/updater_log.h"
#include "platform/http/http_transport.h"
#include "src/settings/core_settings.h"
#include "testing/http/http_test_server.h"
#include "testing/support/temp_folder.h"

namespace {

constexpr size_t kFileBytes = 200u * 1024 * 1024;

class Peer {
 public:
  static Peer& Get() {
    static Peer* peer = new Peer();
    return *peer;
  }
  std::string Url() const { return server_.Url("/pkg.zip"); }
  std::string Path(const std::string& name) const { return folder_.Path(name); }
  const std::string& body() const { return body_; }

 private:
  Peer() {
    zarn_testing::RemoveAtExit(folder_);
    body_.resize(kFileBytes);
    for (size_t i = 0; i < body_.size(); ++i)
      body_[i] = static_cast<char>(i * 131);
    server_.Start();
    server_.WriteCaCertificate(folder_.Path("ca.pem"));
    server_.ServeBody("/pkg.zip", body_);
    settings::CoreSettings core;
    core.builtins.time_stamp_server_url.clear();
    core.builtins.ca_bundle = folder_.Path("ca.pem");
    settings::SetCoreSettings(core);
  }

  zarn_testing::TempFolder folder_;
  zarn_testing::HttpTestServer server_{zarn_testing::HttpTestServer::Scheme::kHttps};
  std::string body_;
};

void PrepareFile(const std::string& path, bool resumed) {
  unlink(path.c_str());
  if (!resumed)
    return;
  FILE* file = fopen(path.c_str(), "wb");
  fwrite(Peer::Get().body().data(), 1, kFileBytes / 2, file);
  fclose(file);
}

bool BareTransfer() {
  Peer& peer = Peer::Get();
  net::HttpRequest request;
  request.url = peer.Url();
  request.ca_bundle = peer.Path("ca.pem");
  request.body_sink = [](const net::HttpResponse&, const char*, size_t) { return true; };
  net::HttpResponse response;
  return net::PerformHttpRequest(request, &response) == net::kHttpOk;
}

void BM_BareTransport(benchmark::State& state) {
  for (auto _ : state) {
    if (!BareTransfer())
      state.SkipWithError("transfer failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_BareTransport)->Unit(benchmark::kMillisecond)->UseRealTime();

double Median(std::vector<double> values) {
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

// Each download is paired with a bare transfer right after it, and the ratio
// is the median of the pairs' ratios: a slow moment of the machine moves one
// pair, not the figure.
template <typename Connection>
void BM_Download(benchmark::State& state) {
  Peer& peer = Peer::Get();
  bool resumed = state.range(0) != 0;
  std::string file = peer.Path("download.zip");
  using Clock = std::chrono::steady_clock;
  const size_t moved = resumed ? kFileBytes - kFileBytes / 2 : kFileBytes;
  std::vector<double> ratios;
  for (auto _ : state) {
    state.PauseTiming();
    PrepareFile(file, resumed);
    state.ResumeTiming();
    auto start = Clock::now();
    Connection connection;
    if (!connection.StartDownload(peer.Url(), file, nullptr, ""))
      state.SkipWithError("download failed");
    const double download_s = std::chrono::duration<double>(Clock::now() - start).count();
    state.PauseTiming();
    start = Clock::now();
    if (!BareTransfer())
      state.SkipWithError("transfer failed");
    const double bare_s = std::chrono::duration<double>(Clock::now() - start).count();
    state.ResumeTiming();
    // Throughput against the bare transport's, each over the bytes it moved.
    ratios.push_back((static_cast<double>(moved) / download_s) /
                     (static_cast<double>(kFileBytes) / bare_s));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * moved));
  if (!ratios.empty()) {
    state.counters["x_bare_transport"] = Median(ratios);
    state.counters["median_of"] = static_cast<double>(ratios.size());
  }
  unlink(file.c_str());
}
BENCHMARK_TEMPLATE(BM_Download, downloader::HttpConnectionCurl)
    ->ArgName("resumed")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_TEMPLATE(BM_Download, downloader::HttpConnectionWin)
    ->ArgName("resumed")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
