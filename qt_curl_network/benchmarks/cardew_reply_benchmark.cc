// Each Cardew figure sits beside a bare libcurl baseline measured in the same run:
//   - one reply, thread start to finished, against curl_easy_perform on a reused handle;
//   - N replies at once against N bare transfers on plain threads (requests per second);
//   - peak RSS while a 100 MB answer arrives, as a ratio to the body size.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <QtGlobal>

#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cardew/qcurl_network_manager.h"
#include "cardew/qcurl_network_reply.h"
#include "cardew/qcurl_network_request.h"
#include "testing/http/http_test_server.h"

namespace {

// The destructor's debug text would otherwise fill the output once per reply.
void Quiet(QtMsgType, const QMessageLogContext&, const QString&) {}
const bool kQuiet = (qInstallMessageHandler(&Quiet), true);

zarn_testing::HttpTestServer& Server() {
  static zarn_testing::HttpTestServer* server = [] {
    auto* s = new zarn_testing::HttpTestServer;
    s->Start();
    s->ServeBody("/1k", std::string(1024, 'k'));
    return s;
  }();
  return *server;
}

size_t Discard(char*, size_t size, size_t count, void*) {
  return size * count;
}

// Runs one reply to its end on its own thread; true when it finished with 200.
bool RunReply(const std::string& url) {
  QCurlNetworkRequest request;
  request.setUrl(QUrl(QString::fromStdString(url)));
  QCurlNetworkManager manager;
  std::unique_ptr<QCurlNetworkReply> reply(manager.request(request));
  std::mutex lock;
  std::condition_variable done;
  bool finished = false;
  QObject::connect(
      reply.get(), QOverload<QObject*>::of(&QCurlNetworkReply::finished), reply.get(),
      [&](QObject*) {
        std::lock_guard<std::mutex> hold(lock);
        finished = true;
        done.notify_all();
      },
      Qt::DirectConnection);
  reply->start();
  std::unique_lock<std::mutex> hold(lock);
  done.wait(hold, [&] { return finished; });
  hold.unlock();
  reply->wait();
  return reply->httpCode() == 200;
}

bool RunBareTransfer(CURL* handle, const std::string& url) {
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Discard);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  long code = 0;
  const bool ok = curl_easy_perform(handle) == CURLE_OK;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
  return ok && code == 200;
}

void BM_OneReply(benchmark::State& state) {
  QCurlNetworkManager::initialize();
  const std::string url = Server().Url("/1k");
  for (auto _ : state) {
    if (!RunReply(url))
      state.SkipWithError("reply failed");
  }
}
BENCHMARK(BM_OneReply)->UseRealTime();

void BM_BareTransferOnAReusedHandle(benchmark::State& state) {
  curl_global_init(CURL_GLOBAL_ALL);
  const std::string url = Server().Url("/1k");
  CURL* handle = curl_easy_init();
  for (auto _ : state) {
    if (!RunBareTransfer(handle, url))
      state.SkipWithError("transfer failed");
  }
  curl_easy_cleanup(handle);
}
BENCHMARK(BM_BareTransferOnAReusedHandle)->UseRealTime();

void BM_RepliesAtOnce(benchmark::State& state) {
  QCurlNetworkManager::initialize();
  const std::string url = Server().Url("/1k");
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    std::vector<std::thread> callers;
    for (int i = 0; i < count; ++i)
      callers.emplace_back([&url] { RunReply(url); });
    for (std::thread& t : callers)
      t.join();
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_RepliesAtOnce)->Arg(1)->Arg(8)->Arg(32)->UseRealTime();

void BM_BareTransfersOnThreads(benchmark::State& state) {
  curl_global_init(CURL_GLOBAL_ALL);
  const std::string url = Server().Url("/1k");
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    std::vector<std::thread> callers;
    for (int i = 0; i < count; ++i) {
      callers.emplace_back([&url] {
        CURL* handle = curl_easy_init();
        RunBareTransfer(handle, url);
        curl_easy_cleanup(handle);
      });
    }
    for (std::thread& t : callers)
      t.join();
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_BareTransfersOnThreads)->Arg(1)->Arg(8)->Arg(32)->UseRealTime();

long StatusKilobytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0)
      return std::stol(line.substr(std::string(field).size()));
  }
  return 0;
}

void BM_PeakMemoryOfA100MBAnswer(benchmark::State& state) {
  QCurlNetworkManager::initialize();
  constexpr size_t kBody = 100u * 1024 * 1024;
  Server().ServeBody("/100m", std::string(kBody, 'm'));
  const std::string url = Server().Url("/100m");
  double ratio = 0;
  for (auto _ : state) {
    // Resets the peak to the current resident size, so the peak below is this transfer's.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = StatusKilobytes("VmRSS:");
    if (!RunReply(url))
      state.SkipWithError("reply failed");
    const long peak = StatusKilobytes("VmHWM:");
    ratio = static_cast<double>(peak - before) * 1024 / kBody;
  }
  // Includes the server's own copy of the answer while it sends it (about 1.0 of the ratio).
  state.counters["peak_rss_over_body"] = ratio;
}
BENCHMARK(BM_PeakMemoryOfA100MBAnswer)->Iterations(2)->UseRealTime();

}  // namespace
