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


#include "platform/base/md5.h"
#include "platform/http/http_transport.h"
#include "platform/os/tool_runner.h"
#include "plugins/hollin/downloader_engine.h"
#include "plugins/hollin/downloader_helpers.h"
#include "plugins/hollin/preload_manager.h"
#include "plugins/hollin/preload_task_pool.h"
#include "plugins/scaffold/extension_context.h"
#include "testing/support/fake_extension_host.h"
#include "testing/http/http_test_server.h"
#include "testing/support/temp_folder.h"
#include "testing/support/zip_builder.h"

namespace {

namespace fs = std::filesystem;

// Every benchmark here shares one folder, made on first use. The object is not deleted, so its
// destructor does not run and clearing the folder is left to RemoveAtExit.
zarn_testing::TempFolder& Temp() {
  static auto* temp = [] {
    auto* made = new zarn_testing::TempFolder();
    zarn_testing::RemoveAtExit(*made);
    return made;
  }();
  return *temp;
}

// Started on first use and shared from then on. The body under "/1k" must stay 1024 bytes long,
// because BM_InProcessGetOneKilobyte checks that size. PackageZip adds its packages to this same
// server.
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
    // curl honours -q only as the first argument; there it keeps a user's curlrc from changing the
    // run. With -f an HTTP error gives a non-zero exit code, so an error page cannot pass for a
    // download.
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
    // The size is compared as well as the result code, so a short or empty body fails the run
    // instead of looking fast.
    if (net::PerformHttpRequest(request, &response) != 0 || response.body.size() != 1024)
      state.SkipWithError("get failed");
  }
}
BENCHMARK(BM_InProcessGetOneKilobyte)->Unit(benchmark::kMillisecond);

// Builds the zip on the first call and returns the same path afterwards, so both unpackers and
// BM_ReadZipOnce work on identical bytes. Many tiny entries load the per-file cost, and four 8 MiB
// entries of one repeated letter load the decompression.
const std::string& ManySmallZip() {
  static const std::string path = [] {
    std::vector<std::pair<std::string, std::string>> entries;
    // The remainder spreads the files over 50 folders of 100 each: i = 57 becomes "d7/f57".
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
    // Each iteration unpacks into a folder that does not exist yet, so creating files is measured
    // and not overwriting them. The minizip run clears its folder the same way, which keeps the
    // two comparable.
    fs::remove_all(Temp().Path("out7z"));
    // With -y no prompt can hold up the run. 7z wants the folder joined to -o without a space,
    // hence one argument made of both.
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

// Reads the file through one 64 KiB buffer, so memory use does not grow with the file. The byte
// count goes to DoNotOptimize so that the loop's result counts as used.
void ReadWhole(const std::string& path, benchmark::State& state) {
  int fd = open(path.c_str(), O_RDONLY);
  std::vector<char> buffer(1 << 16);
  // Signed, because read returns -1 on an error; the loop ends on that as well as on 0 at the end
  // of the file.
  ssize_t got;
  size_t total = 0;
  while ((got = read(fd, buffer.data(), buffer.size())) > 0)
    total += static_cast<size_t>(got);
  close(fd);
  benchmark::DoNotOptimize(total);
  (void)state;
}

// The floor for the two unpack runs: the same zip read through without unpacking.
void BM_ReadZipOnce(benchmark::State& state) {
  for (auto _ : state)
    ReadWhole(ManySmallZip(), state);
}
BENCHMARK(BM_ReadZipOnce)->Unit(benchmark::kMillisecond)->Iterations(3);

// Makes a file once for each of two slots. The slot follows |fill| alone: 'o' takes the first and
// any other letter the second, so |name| and |changed_every| count only on the call that creates
// the file.
const std::string& FiftyMegabytes(const char* name, char fill, size_t changed_every) {
  static std::string paths[2];
  std::string& path = paths[fill == 'o' ? 0 : 1];
  if (path.empty()) {
    std::string bytes(50 * 1024 * 1024, fill);
    // Overwrites one byte in every |changed_every| with its running number, cut to eight bits.
    // With 4096, offset 8192 gets 2 and offset 1048576 (number 256) gets 0 again.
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
  // The patch is made ahead of the timed loop, and a repeated run finds it on disk, so the cost of
  // bsdiff stays out of the figure.
  if (!fs::exists(patch))
    platform::os::RunTool({"/usr/bin/bsdiff", old_file, new_file, patch}, 600000);
  for (auto _ : state) {
    if (platform::os::RunTool({"/usr/bin/bspatch", old_file, Temp().Path("patched50"), patch},
                              600000) != 0)
      state.SkipWithError("bspatch failed");
  }
}
BENCHMARK(BM_BspatchFiftyMegabytes)->Unit(benchmark::kMillisecond)->Iterations(3);

// The baseline for bspatch: writing the same new file without computing anything. Without
// overwrite_existing the second iteration would throw, as the copy is already there.
void BM_CopyFiftyMegabytes(benchmark::State& state) {
  const std::string& new_file = FiftyMegabytes("new50", 'n', 4099);
  for (auto _ : state)
    fs::copy_file(new_file, Temp().Path("copy50"), fs::copy_options::overwrite_existing);
}
BENCHMARK(BM_CopyFiftyMegabytes)->Unit(benchmark::kMillisecond)->Iterations(3);

// Hashes the file that BM_ReadFiftyMegabytes reads, so the gap between the two is the cost of the
// hashing.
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

// One empty job that counts its run.
class CountingJob : public qeb::preload::PoolJob {
 public:
  // |done| is borrowed and must outlive the job.
  explicit CountingJob(std::atomic<int>* done) : done_(done) {}
  // Up to three pool threads run jobs at once, which is why the counter is atomic.
  void run() override { ++*done_; }

 private:
  std::atomic<int>* done_;
};

// The floor of the queue's latency: 200 empty jobs on a bare pool.
void BM_BareThreadPoolTwoHundred(benchmark::State& state) {
  for (auto _ : state) {
    qeb::preload::PreloadTaskPool pool(3);
    std::atomic<int> done{0};
    for (int i = 0; i < 200; ++i) {
      std::unique_ptr<qeb::preload::PoolJob> job = std::make_unique<CountingJob>(&done);
      pool.start(job);
    }
    // |done| is declared after the pool and so is destroyed before it. Without this wait a job
    // still running could count into a dead variable.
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
    // The folders go in hex-encoded, the form DownloaderEngine also uses for them. Three threads
    // match the bare pool above.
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
      // Every pass counts all recorded events anew, so none is counted twice, and events of other
      // kinds do not add to the sum.
      starts = 0;
      for (const auto& event : host.events().events())
        starts += event.event.find("download_task_start") != std::string::npos;
    }
    // The manager goes first, while the context its tasks were given is still attached.
    manager->destroy();
    context.Detach();
  }
}
BENCHMARK(BM_QueueTwoHundredTasks)->Unit(benchmark::kMillisecond);

// Parallel throughput: five packages through the queue with 1 to 5 threads,
// with a per-download rate limit and without. The limited runs are measured
// beside threads x rate, the unlimited ones beside one unlimited download of
// the same five (the first run below).
constexpr int kPackages = 5;
// curl lets the first megabytes of a transfer through unthrottled, so the
// packages are large enough for the limit to govern most of each download.
constexpr int64_t kLimitKilobytes = 8000;

// The first call builds all the packages and puts them on the server; |index| must be below
// kPackages. The vector does not change afterwards, so the returned references stay valid.
const std::string& PackageZip(int index) {
  static auto* zips = [] {
    auto* made = new std::vector<std::string>;
    // A fixed seed gives the same packages in every run. The state carries over from one package
    // to the next, so their contents differ.
    uint32_t state = 99;
    for (int i = 0; i < kPackages; ++i) {
      std::string bytes(8 * 1024 * 1024, '\0');
      for (char& c : bytes) {
        state = state * 1103515245u + 12345u;
        // The top byte is taken because the low bits of such a generator repeat after short
        // periods. Bytes this irregular hardly compress, so each zip stays near 8 MiB.
        c = static_cast<char>(state >> 24);
      }
      made->push_back(zarn_testing::ZipBytes({{"p" + std::to_string(i) + "/data.bin", bytes}}));
      Server().ServeBody("/pkg/p" + std::to_string(i) + ".zip", made->back());
    }
    return made;
  }();
  return (*zips)[index];
}

// Written by the unlimited run with one thread and read by the later unlimited ones. It stays 0
// when that run was filtered out or failed, and then no ratio is shown.
double g_single_unlimited_mb_per_s = 0;

void BM_ParallelThroughput(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const bool limited = state.range(1) != 0;
  int64_t total_bytes = 0;
  // This also builds and serves the packages before any clock starts.
  for (int i = 0; i < kPackages; ++i)
    total_bytes += static_cast<int64_t>(PackageZip(i).size());
  qeb::preload::ToolSettings tools;
  tools.curlPath = "/usr/bin/curl";
  tools.sevenZipPath = "/usr/bin/7z";
  tools.bspatchPath = "/usr/bin/bspatch";
  tools.curlConnectTimeoutMs = 5000;
  tools.curlStallTimeoutMs = 30000;
  tools.toolTimeoutMs = 120000;
  double seconds = 0;
  int run = 0;
  for (auto _ : state) {
    // Each iteration has its own root, such as "parallel_3_1_0" for three threads, limited, first
    // run, so no earlier file can spare a download.
    const std::string root = Temp().Path("parallel_" + std::to_string(threads) + "_" +
                                         std::to_string(limited) + "_" + std::to_string(run++));
    zarn_testing::FakeExtensionHost host;
    ExtensionContext context;
    context.Attach(&host, &host.events());
    auto manager = std::make_shared<qeb::preload::PreloadManager>(nullptr, &context, tools);
    manager->setStatusCallback(&ems::DownloaderEngine::OnWorkStatus);
    // The unlimited case still passes a rate, one far too high to be reached, so both cases take
    // the same path through the manager.
    const std::string rate = limited ? std::to_string(kLimitKilobytes) + "k" : "100000000k";
    QString error;
    manager->setExternInfo(
        QByteArray::fromStdString("{\"downloadRootDir\":\"" + hollin::HexEncode(root + "/dl") +
                                  "\",\"unzipRootDir\":\"" + hollin::HexEncode(root + "/unzip") +
                                  "\",\"limitRate\":\"" + rate +
                                  "\",\"threadNum\":" + std::to_string(threads) + "}"),
        &error);
    std::string list = "{\"list\":[";
    for (int i = 0; i < kPackages; ++i) {
      const std::string name = "p" + std::to_string(i);
      // Checksum and size are computed from the very bytes the server hands out, so they agree
      // with each download.
      list += std::string(i ? "," : "") + "{\"taskId\":\"" + name +
              "\",\"fullInfo\":{\"resourceName\":\"" + name + "\",\"resourceUrl\":\"/pkg/" +
              name + ".zip\",\"resourceMd5\":\"" + platform::base::Md5Hex(PackageZip(i)) +
              "\",\"resourceSize\":" + std::to_string(PackageZip(i).size()) +
              ",\"host\":{\"cdns\":[\"" + Server().BaseUrl() + "\"]}}}";
    }
    list += "]}";
    const auto start = std::chrono::steady_clock::now();
    manager->setWorkList(QByteArray::fromStdString(list), &error);
    manager->startAllWork(&error);
    size_t finished = 0, succeeded = 0;
    while (finished < kPackages) {
      // Waits for one event more than are recorded now. If none comes in time the loop ends, and
      // the count below turns that into a failed run.
      if (!host.events().WaitForEvents(host.events().events().size() + 1, std::chrono::seconds(60)))
        break;
      finished = succeeded = 0;
      for (const auto& event : host.events().events()) {
        if (event.event.find("WorkStatus") == std::string::npos)
          continue;
        // A package counts as finished whatever its outcome; only the status text tells success
        // apart, so a failure ends the wait too.
        ++finished;
        succeeded += event.data.find("DownloadSuccess") != std::string::npos;
      }
    }
    // The counters rest on this clock, which stops before the teardown and the removal of the
    // folder.
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    manager->destroy();
    context.Detach();
    fs::remove_all(root);
    // Returning here skips the counters, so a failed run cannot become the baseline for the
    // others.
    if (succeeded != kPackages) {
      state.SkipWithError("a package did not download");
      return;
    }
  }
  // Five packages make about 41.9 MB, so one run of 2 seconds gives about 21 MB/s.
  const double mb_per_s = seconds > 0 ? static_cast<double>(total_bytes) * static_cast<double>(run) /
                                            seconds / 1e6
                                      : 0;
  state.counters["MB_per_s"] = mb_per_s;
  if (limited) {
    // curl's "k" means 1024 bytes: three threads at 8000k may reach 3 x 8000 x 1024 / 1e6 = 24.576
    // MB/s.
    const double ceiling = threads * kLimitKilobytes * 1024.0 / 1e6;
    state.counters["share_of_threads_x_rate"] = mb_per_s / ceiling;
  } else if (threads == 1) {
    g_single_unlimited_mb_per_s = mb_per_s;
    state.counters["x_single_unlimited"] = 1.0;
  } else if (g_single_unlimited_mb_per_s > 0) {
    state.counters["x_single_unlimited"] = mb_per_s / g_single_unlimited_mb_per_s;
  }
}
// The order matters: the unlimited set comes first and starts with one thread, which gives the
// later runs their baseline. Real time is used because the work happens in curl processes and pool
// threads, not on the thread that waits.
BENCHMARK(BM_ParallelThroughput)
    ->ArgsProduct({{1, 2, 3, 4, 5}, {0}})
    ->ArgsProduct({{1, 2, 3, 4, 5}, {1}})
    ->ArgNames({"threads", "limited"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace
