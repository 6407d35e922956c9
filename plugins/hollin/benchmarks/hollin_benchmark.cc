// What the outside tools and the queue cost, each beside a baseline measured
// in the same run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <QString>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QRunnable>
#include <QThreadPool>

#include "platform/base/md5.h"
#include "platform/http/http_transport.h"
#include "platform/os/tool_runner.h"
#include "plugins/hollin/downloader_helpers.h"
#include "plugins/hollin/preload_manager.h"
#include "plugins/scaffold/extension_context.h"
#include "testing/support/fake_extension_host.h"
#include "testing/http/http_test_server.h"
#include "testing/support/temp_folder.h"
#include "testing/support/zip_builder.h"

namespace {

namespace fs = std::filesystem;

zarn_testing::TempFolder& Temp() {
  static auto* temp = new zarn_testing::TempFolder();
  return *temp;
}

zarn_testing::HttpTestServer& Server() {
  static auto* server = [] {
    auto* s = new zarn_testing::HttpTestServer();
    s->Start();
    s->ServeBody("/1k", std::string(1024, 'k'));
    return s;
  }();
  return *server;
}

// A curl run per task, beside the same GET in process (the floor).
void BM_CurlOneKilobyte(benchmark::State& state) {
  const std::string out = Temp().Path("curl_1k");
  for (auto _ : state) {
    int code = platform::os::RunTool(
        {"/usr/bin/curl", "-q", "-s", "-f", "-o", out, Server().Url("/1k")}, 30000);
    if (code != 0)
      state.SkipWithError("curl failed");
  }
}
BENCHMARK(BM_CurlOneKilobyte)->Unit(benchmark::kMillisecond);

void BM_InProcessGetOneKilobyte(benchmark::State& state) {
  for (auto _ : state) {
    net::HttpRequest request;
    request.url = Server().Url("/1k");
    net::HttpResponse response;
    if (net::PerformHttpRequest(request, &response) != 0 || response.body.size() != 1024)
      state.SkipWithError("get failed");
  }
}
BENCHMARK(BM_InProcessGetOneKilobyte)->Unit(benchmark::kMillisecond);

const std::string& ManySmallZip() {
  static const std::string path = [] {
    std::vector<std::pair<std::string, std::string>> entries;
    for (int i = 0; i < 5000; ++i)
      entries.emplace_back("d" + std::to_string(i % 50) + "/f" + std::to_string(i), "small file");
    for (int i = 0; i < 4; ++i)
      entries.emplace_back("large" + std::to_string(i), std::string(8 * 1024 * 1024, 'a' + i));
    std::string zip = Temp().Path("many.zip");
    zarn_testing::MakeZip(zip, entries);
    return zip;
  }();
  return path;
}

void BM_UnpackSevenZip(benchmark::State& state) {
  for (auto _ : state) {
    fs::remove_all(Temp().Path("out7z"));
    if (platform::os::RunTool({"/usr/bin/7z", "x", "-y", ManySmallZip(), "-o" + Temp().Path("out7z")},
                              600000) != 0)
      state.SkipWithError("7z failed");
  }
}
BENCHMARK(BM_UnpackSevenZip)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_UnpackMinizipFallback(benchmark::State& state) {
  for (auto _ : state) {
    fs::remove_all(Temp().Path("outmz"));
    int code = 0;
    if (!UnzipByMinizip(ManySmallZip(), Temp().Path("outmz"), &code))
      state.SkipWithError("minizip failed");
  }
}
BENCHMARK(BM_UnpackMinizipFallback)->Unit(benchmark::kMillisecond)->Iterations(3);

void ReadWhole(const std::string& path, benchmark::State& state) {
  int fd = open(path.c_str(), O_RDONLY);
  std::vector<char> buffer(1 << 16);
  ssize_t got;
  size_t total = 0;
  while ((got = read(fd, buffer.data(), buffer.size())) > 0)
    total += static_cast<size_t>(got);
  close(fd);
  benchmark::DoNotOptimize(total);
  (void)state;
}

void BM_ReadZipOnce(benchmark::State& state) {
  for (auto _ : state)
    ReadWhole(ManySmallZip(), state);
}
BENCHMARK(BM_ReadZipOnce)->Unit(benchmark::kMillisecond)->Iterations(3);

const std::string& FiftyMegabytes(const char* name, char fill, size_t changed_every) {
  static std::string paths[2];
  std::string& path = paths[fill == 'o' ? 0 : 1];
  if (path.empty()) {
    std::string bytes(50 * 1024 * 1024, fill);
    for (size_t i = 0; i < bytes.size(); i += changed_every)
      bytes[i] = static_cast<char>(i / changed_every);
    path = Temp().WriteFile(name, bytes);
  }
  return path;
}

void BM_BspatchFiftyMegabytes(benchmark::State& state) {
  const std::string& old_file = FiftyMegabytes("old50", 'o', 4096);
  const std::string& new_file = FiftyMegabytes("new50", 'n', 4099);
  const std::string patch = Temp().Path("p50");
  if (!fs::exists(patch))
    platform::os::RunTool({"/usr/bin/bsdiff", old_file, new_file, patch}, 600000);
  for (auto _ : state) {
    if (platform::os::RunTool({"/usr/bin/bspatch", old_file, Temp().Path("patched50"), patch},
                              600000) != 0)
      state.SkipWithError("bspatch failed");
  }
}
BENCHMARK(BM_BspatchFiftyMegabytes)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CopyFiftyMegabytes(benchmark::State& state) {
  const std::string& new_file = FiftyMegabytes("new50", 'n', 4099);
  for (auto _ : state)
    fs::copy_file(new_file, Temp().Path("copy50"), fs::copy_options::overwrite_existing);
}
BENCHMARK(BM_CopyFiftyMegabytes)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_GetFileMd5(benchmark::State& state) {
  const std::string& file = FiftyMegabytes("old50", 'o', 4096);
  for (auto _ : state)
    benchmark::DoNotOptimize(GetFileMd5(file));
}
BENCHMARK(BM_GetFileMd5)->Unit(benchmark::kMillisecond);

void BM_ReadFiftyMegabytes(benchmark::State& state) {
  const std::string& file = FiftyMegabytes("old50", 'o', 4096);
  for (auto _ : state)
    ReadWhole(file, state);
}
BENCHMARK(BM_ReadFiftyMegabytes)->Unit(benchmark::kMillisecond);

// The floor of the queue's latency: 200 empty runnables on a bare pool.
void BM_BareThreadPoolTwoHundred(benchmark::State& state) {
  for (auto _ : state) {
    QThreadPool pool;
    pool.setMaxThreadCount(3);
    std::atomic<int> done{0};
    for (int i = 0; i < 200; ++i)
      pool.start(QRunnable::create([&done] { ++done; }));
    pool.waitForDone();
    benchmark::DoNotOptimize(done.load());
  }
}
BENCHMARK(BM_BareThreadPoolTwoHundred)->Unit(benchmark::kMillisecond);

// startAllWork of 200 tasks without hosts until the last has started: the
// queue's own cost beside the bare pool above.
void BM_QueueTwoHundredTasks(benchmark::State& state) {
  for (auto _ : state) {
    zarn_testing::FakeExtensionHost host;
    ExtensionContext context;
    context.Attach(&host, &host.events());
    auto manager = std::make_shared<qeb::preload::PreloadManager>(nullptr, &context);
    QString error;
    manager->setExternInfo(QByteArray::fromStdString(
                               "{\"downloadRootDir\":\"" + hollin::HexEncode(Temp().Path("q")) +
                               "\",\"unzipRootDir\":\"" + hollin::HexEncode(Temp().Path("q")) +
                               "\",\"threadNum\":3}"),
                           &error);
    std::string list = "{\"list\":[";
    for (int i = 0; i < 200; ++i)
      list += std::string(i ? "," : "") + "{\"fullInfo\":{\"resourceName\":\"r" +
              std::to_string(i) + "\",\"resourceUrl\":\"/r" + std::to_string(i) + "\"}}";
    list += "]}";
    manager->setWorkList(QByteArray::fromStdString(list), &error);
    manager->startAllWork(&error);
    size_t starts = 0;
    while (starts < 200) {
      host.events().WaitForEvents(starts + 1, std::chrono::seconds(10));
      starts = 0;
      for (const auto& event : host.events().events())
        starts += event.event.find("download_task_start") != std::string::npos;
    }
    manager->destroy();
    context.Detach();
  }
}
BENCHMARK(BM_QueueTwoHundredTasks)->Unit(benchmark::kMillisecond);

}  // namespace
