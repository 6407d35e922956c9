// Package handling: extraction MB/s for many small entries and for one large
// entry with 1 KiB and 64 KiB copy blocks, against copying the same bytes as a
// plain file; Md5OfFile MB/s against reading the file; download MB/s from the
// loopback server against reading the same bytes from disk.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "plugins/ambrel/ambrel_util.h"
#include "plugins/ambrel/http_connection_win.h"
#include "testing/support/zip_builder.h"
#include "plugins/ambrel/unzip/unzip_to_dir.h"
#include "testing/http/http_test_server.h"
#include "testing/support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// 100 MiB of unpacked content in each package and in raw.bin, so the rates of the benchmarks that
// use them are comparable.
constexpr size_t kTotalBytes = 100u << 20;

// Text that deflate shrinks about as much as page assets.
std::string Content(size_t size, unsigned seed) {
  // The modulus below must equal the number of words here. mt19937 yields the same sequence for a
  // seed everywhere, so each run packs the same text.
  static const char* kWords[] = {"lesson ", "page ", "module ", "<div>", "</div>", "{\"a\": 1} "};
  std::mt19937 random(seed);
  std::string text;
  // The last word can overrun |size| by up to 8 bytes; the spare 16 avoid a reallocation before
  // the final cut.
  text.reserve(size + 16);
  while (text.size() < size)
    text += kWords[random() % 6];
  text.resize(size);
  return text;
}

// Prepares the inputs once, outside the timed loops: many small entries, one large entry and a
// plain file.
struct Packages {
  Packages() {
    zarn_testing::RemoveAtExit(folder);
    std::vector<std::pair<std::string, std::string>> small;
    // Gives 6400 entries of 16 KiB, exactly kTotalBytes, spread over 50 folders. The index is also
    // the seed, so the contents differ between entries.
    for (size_t i = 0; i * 16384 < kTotalBytes; ++i)
      small.emplace_back("d" + std::to_string(i % 50) + "/f" + std::to_string(i) + ".js",
                         Content(16384, static_cast<unsigned>(i)));
    ::zarn_testing::MakeZip(folder.Path("small.zip"), small);
    ::zarn_testing::MakeZip(folder.Path("large.zip"), {{"big.bin", Content(kTotalBytes, 7)}});
    std::string raw = Content(kTotalBytes, 9);
    folder.WriteFile("raw.bin", raw);
  }
  zarn_testing::TempFolder folder;
};

// Built at the first call and never deleted, so the folder's destructor does not run; this is why
// the constructor registers it with RemoveAtExit.
Packages& ThePackages() {
  static Packages* packages = new Packages();
  return *packages;
}

// The first argument picks the archive and the second is the copy block size in bytes.
void BM_Unzip(benchmark::State& state) {
  Packages& packages = ThePackages();
  std::string zip = packages.folder.Path(state.range(0) ? "large.zip" : "small.zip");
  std::string target = packages.folder.Path("out");
  for (auto _ : state) {
    if (!unzip::UnzipToDir(zip, target, static_cast<size_t>(state.range(1)))) {
      state.SkipWithError("unzip failed");
      break;
    }
    // Removal is not timed, and it makes each pass extract into an absent folder and not over
    // earlier files.
    state.PauseTiming();
    fs::remove_all(target);
    state.ResumeTiming();
  }
  // Counts unpacked bytes, not the smaller archive size, to match the plain copy.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kTotalBytes));
}
// Wall-clock time is used because waiting for the disk costs no CPU time and would otherwise
// flatter the rate.
BENCHMARK(BM_Unzip)
    ->ArgNames({"one_large_entry", "copy_block"})
    ->Args({0, 1024})
    ->Args({0, 64 * 1024})
    ->Args({1, 1024})
    ->Args({1, 64 * 1024})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Baseline: the same number of bytes copied as one plain file.
void BM_PlainCopy(benchmark::State& state) {
  Packages& packages = ThePackages();
  for (auto _ : state) {
    // copy.bin remains from the previous pass; without overwrite_existing the second copy would
    // throw.
    fs::copy_file(packages.folder.Path("raw.bin"), packages.folder.Path("copy.bin"),
                  fs::copy_options::overwrite_existing);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kTotalBytes));
}
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Md5OfFile(benchmark::State& state) {
  std::string path = ThePackages().folder.Path("raw.bin");
  for (auto _ : state) {
    // Md5OfFile reports failure as "", so a length other than 32 stops the run before a failed
    // read is counted as throughput.
    if (ems::Md5OfFile(path).size() != 32) {
      state.SkipWithError("no digest");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kTotalBytes));
}
BENCHMARK(BM_Md5OfFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// Baseline: reading the file with read() in 64 KiB blocks.
void BM_PlainRead(benchmark::State& state) {
  std::string path = ThePackages().folder.Path("raw.bin");
  // Allocated once outside the loop, so only opening, reading and closing are timed.
  std::vector<char> block(64 * 1024);
  for (auto _ : state) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    while (read(fd, block.data(), block.size()) > 0) {
    }
    close(fd);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kTotalBytes));
}
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DownloadFromLoopback(benchmark::State& state) {
  // The library may call this function several times with growing iteration counts; the static
  // server is started only once and serves them all.
  static zarn_testing::HttpTestServer* server = [] {
    auto* started = new zarn_testing::HttpTestServer();
    started->Start();
    started->ServeBody("/pkg.bin", Content(32u << 20, 3));
    return started;
  }();
  zarn_testing::TempFolder folder;
  // One connection object serves all passes, so its construction is not part of the timing.
  lib_http::HttpConnectionWin connection;
  for (auto _ : state) {
    std::string path = folder.Path("pkg.bin");
    if (!connection.Download(server->Url("/pkg.bin"), path, nullptr)) {
      state.SkipWithError("download failed");
      break;
    }
    // Deleting the file untimed lets each download create it anew.
    state.PauseTiming();
    fs::remove(path);
    state.ResumeTiming();
  }
  // The 32 MiB here must match the size of the body served above.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(32u << 20));
}
BENCHMARK(BM_DownloadFromLoopback)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
