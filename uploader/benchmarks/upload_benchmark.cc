// The heavy steps of an upload run against plain baselines measured in the same
// run: zipping a 200 MB log tree beside copying it, putting a 200 MB file into
// the loopback store beside a bare PUT of it, and the MD5 of a 1 GB file beside
// reading it. Peak RSS is reported with each.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "platform/base/clock.h"
#include "platform/http/http_transport.h"
#include "testing/http/http_test_server.h"
#include "testing/oss/loopback_object_store.h"
#include "testing/support/temp_folder.h"
#include "uploader/common/oss_uploader.h"
#include "uploader/common/upload_md5.h"
#include "uploader/report/file_ops.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kMiB = 1024 * 1024;

// Linux gives ru_maxrss in KiB, hence the division by 1024. It is the highest value since the
// process began and never falls, so a benchmark reports at least the peak of those that ran before
// it.
double PeakRssMiB() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;
}

// Log-like text that deflate compresses as real logs compress.
void WriteLogFile(const std::string& path, size_t bytes, std::mt19937* random) {
  FILE* file = fopen(path.c_str(), "wb");
  if (!file)
    return;
  std::string line;
  size_t written = 0;
  // The last line is written whole, so a file can run past |bytes| by part of a line.
  while (written < bytes) {
    line = "[2021-03-05 14:07:09." + std::to_string((*random)() % 1000) + "] [" +
           std::to_string((*random)() % 50000) + "] [info] request " + std::to_string((*random)()) +
           " took " + std::to_string((*random)() % 900) + " ms\r\n";
    fwrite(line.data(), 1, line.size(), file);
    written += line.size();
  }
  fclose(file);
}

// Input shared by the zip, copy and put benchmarks. The tree holds 5000 files of about 2 KiB, some
// 10 MB, and three of 63 MiB, so about 199 MiB in all: the small files bring out the cost per
// file, the big ones the throughput.
struct Fixture {
  zarn_testing::TempFolder temp;
  std::string tree;
  std::string big_file;  // 200 MB
  Fixture() {
    // Shared never deletes the fixture, so its destructors do not run; the folder is registered
    // for removal at exit instead.
    zarn_testing::RemoveAtExit(temp);
    std::mt19937 random(7);
    tree = temp.Path("logs");
    fprintf(stderr, "building the 200 MB log tree...\n");
    // File i goes into folder i % 50: f0, f50 and f100 share plugin0, and each folder gets 100
    // files.
    for (int i = 0; i < 5000; ++i) {
      std::string folder = tree + "/plugin" + std::to_string(i % 50);
      fs::create_directories(folder);
      WriteLogFile(folder + "/f" + std::to_string(i) + ".log", 2048, &random);
    }
    for (int i = 0; i < 3; ++i)
      WriteLogFile(tree + "/big" + std::to_string(i) + ".log", 63 * kMiB, &random);
    big_file = temp.Path("big.log");
    WriteLogFile(big_file, 200 * kMiB, &random);
  }
};

// Builds the fixture on the first call and returns the same one afterwards. The benchmarks call it
// ahead of their timing loop, so the build is not timed.
Fixture& Shared() {
  static Fixture* fixture = new Fixture();
  return *fixture;
}

void BM_ZipLogTree(benchmark::State& state) {
  Fixture& fixture = Shared();
  for (auto _ : state) {
    std::string zip = fixture.temp.Path("tree.zip");
    benchmark::DoNotOptimize(app::ZipFolder(zip, fixture.tree));
    // Inside the loop, so the removal is timed too; a further iteration then starts without an old
    // archive.
    fs::remove(zip);
  }
  // Counts the nominal size of the input, not that of the archive. The copy baseline uses the same
  // figure, so the two rates compare directly.
  state.SetBytesProcessed(state.iterations() * 200 * kMiB);
  state.counters["peak_rss_MiB"] = PeakRssMiB();
}
BENCHMARK(BM_ZipLogTree)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_CopyLogTreeBaseline(benchmark::State& state) {
  Fixture& fixture = Shared();
  for (auto _ : state) {
    std::string copy = fixture.temp.Path("copy");
    benchmark::DoNotOptimize(app::CopyDirTree(fixture.tree, copy));
    fs::remove_all(copy);
  }
  state.SetBytesProcessed(state.iterations() * 200 * kMiB);
  state.counters["peak_rss_MiB"] = PeakRssMiB();
}
BENCHMARK(BM_CopyLogTreeBaseline)->Unit(benchmark::kMillisecond)->Iterations(1);

struct Store {
  zarn_testing::OssTestCredentials credentials;
  zarn_testing::HttpTestServer server;
  std::unique_ptr<zarn_testing::LoopbackObjectStore> store;
  // The expiry, one hour ahead, is set before the store is built with the credentials.
  Store() {
    credentials.expires_at_ms = platform::base::SystemClock()->NowMs() + 3600 * 1000;
    store =
        std::make_unique<zarn_testing::LoopbackObjectStore>(platform::base::SystemClock(), credentials);
    server.Start();
    store->Install(&server);
  }
};

void BM_PutObjectFromFile(benchmark::State& state) {
  Fixture& fixture = Shared();
  Store store;
  platform::oss::ClientConfiguration configuration;
  configuration.total_timeout_ms = 120000;
  // The uploader falls back to the system clock when the configuration has none, which is also the
  // clock the store is given.
  upload::OssUploader uploader(configuration);
  uploader.Start();
  upload::OssCredentials granted;
  granted.access_key_id = store.credentials.access_key_id;
  granted.access_key_secret = store.credentials.access_key_secret;
  granted.security_token = store.credentials.security_token;
  granted.bucket = "bkt";
  granted.endpoint = "http://127.0.0.1:" + std::to_string(store.server.port());
  uploader.SetParams(granted);
  for (auto _ : state)
    benchmark::DoNotOptimize(uploader.PutObjectFromFile("log/big.zip", fixture.big_file));
  state.SetBytesProcessed(state.iterations() * 200 * kMiB);
  state.counters["peak_rss_MiB"] = PeakRssMiB();
}
BENCHMARK(BM_PutObjectFromFile)->Unit(benchmark::kMillisecond)->Iterations(1);

// Sends the same file through the HTTP layer to a handler that just answers 200. The gap to
// BM_PutObjectFromFile is roughly the cost of the storage client and the loopback store.
void BM_BarePutBaseline(benchmark::State& state) {
  Fixture& fixture = Shared();
  zarn_testing::HttpTestServer server;
  server.Start();
  server.HandlePrefix(
      "PUT", "/", [](const zarn_testing::HttpRequest&) { return zarn_testing::HttpResponse::Text(200, ""); });
  int fd = open(fixture.big_file.c_str(), O_RDONLY);
  for (auto _ : state) {
    net::HttpRequest request;
    request.method = "PUT";
    request.url = server.Url("/bkt/big.zip");
    request.body_fd = fd;
    request.body_fd_length = static_cast<int64_t>(fs::file_size(fixture.big_file));
    request.total_timeout_ms = 120000;
    request.headers = {"Expect:"};
    net::HttpResponse response;
    benchmark::DoNotOptimize(net::PerformHttpRequest(request, &response));
  }
  close(fd);
  state.SetBytesProcessed(state.iterations() * 200 * kMiB);
  state.counters["peak_rss_MiB"] = PeakRssMiB();
}
BENCHMARK(BM_BarePutBaseline)->Unit(benchmark::kMillisecond)->Iterations(1);

// Fills one 1 MiB block with random bytes and writes it 1024 times, which gives 1 GiB without
// generating that much data.
struct GigabyteFile {
  zarn_testing::TempFolder temp;
  std::string path;
  GigabyteFile() {
    zarn_testing::RemoveAtExit(temp);
    path = temp.Path("gigabyte.bin");
    fprintf(stderr, "writing a 1 GB file...\n");
    FILE* file = fopen(path.c_str(), "wb");
    std::string block(kMiB, '\0');
    std::mt19937 random(3);
    for (char& c : block)
      c = static_cast<char>(random());
    for (int i = 0; i < 1024 && file; ++i)
      fwrite(block.data(), 1, block.size(), file);
    if (file)
      fclose(file);
  }
};

// Kept apart from Shared, so a run filtered to the upload benchmarks does not write this file and
// an MD5 run does not build the log tree.
GigabyteFile& Gigabyte() {
  static GigabyteFile* file = new GigabyteFile();
  return *file;
}

void BM_FileMd5(benchmark::State& state) {
  GigabyteFile& file = Gigabyte();
  for (auto _ : state) {
    bool read_error = false;
    benchmark::DoNotOptimize(upload::FileMd5(file.path, &read_error));
  }
  state.SetBytesProcessed(state.iterations() * 1024 * kMiB);
  state.counters["peak_rss_MiB"] = PeakRssMiB();
}
BENCHMARK(BM_FileMd5)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ReadBaseline(benchmark::State& state) {
  GigabyteFile& file = Gigabyte();
  for (auto _ : state) {
    int fd = open(file.path.c_str(), O_RDONLY);
    // The same 8 KiB as the buffer in FileMd5, so both make reads of equal size and the difference
    // in time is mostly the hashing.
    char buffer[8192];
    size_t total = 0;
    for (ssize_t got; (got = read(fd, buffer, sizeof(buffer))) > 0;)
      total += static_cast<size_t>(got);
    close(fd);
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(state.iterations() * 1024 * kMiB);
}
BENCHMARK(BM_ReadBaseline)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
