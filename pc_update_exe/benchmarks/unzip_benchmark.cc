// Unzipping an update package (5000 small files and four large ones) with
// the per-entry checks and progress, beside reading the zip file once.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdint.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pc_update_exe/runner/package_unzip.h"
#include "testing/support/temp_folder.h"
#include "testing/support/zip_builder.h"

namespace {

namespace fs = std::filesystem;

// Both benchmarks unzip or read the same archive. The folder member is declared before the path,
// so it exists by the time the constructor body writes package.zip into it, and the file lasts as
// long as this object.
struct Package {
  Package() {
    std::vector<std::pair<std::string, std::string>> entries;
    // The remainder spreads the files over 50 folders of 100 files each; i = 123 becomes
    // files/23/f123.txt.
    for (int i = 0; i < 5000; ++i) {
      entries.emplace_back("files/" + std::to_string(i % 50) + "/f" + std::to_string(i) + ".txt",
                           "small file " + std::to_string(i) + std::string(200, 'x'));
    }
    for (int i = 0; i < 4; ++i) {
      // Bytes that do not compress, as a program's mostly do not.
      std::string large(8 << 20, '\0');
      // Each file has its own fixed seed, so every run packs the same bytes. The state must not
      // start at zero, because the shifts and xors below would then yield only zeros.
      uint64_t state = 0x9E3779B97F4A7C15ull + static_cast<uint64_t>(i);
      for (size_t j = 0; j < large.size(); ++j) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        large[j] = static_cast<char>(state);
      }
      entries.emplace_back("large" + std::to_string(i) + ".bin", large);
    }
    zip = folder.WriteFile("package.zip", zarn_testing::ZipBytes(entries));
  }
  zarn_testing::TempFolder folder;
  std::string zip;
};

// The package is built on the first call and kept until the process exits. Both benchmarks call
// this before their timed loop, so building it is not measured.
Package* ThePackage() {
  static std::unique_ptr<Package> package = std::make_unique<Package>();
  return package.get();
}

void BM_ReadTheZipOnce(benchmark::State& state) {
  Package* package = ThePackage();
  std::vector<char> buffer(1 << 16);
  for (auto _ : state) {
    int fd = open(package->zip.c_str(), O_RDONLY);
    ssize_t n = 0;
    while ((n = read(fd, buffer.data(), buffer.size())) > 0)
      benchmark::DoNotOptimize(buffer.data());
    close(fd);
  }
}
BENCHMARK(BM_ReadTheZipOnce)->Unit(benchmark::kMillisecond);

void BM_UnzipPackage(benchmark::State& state) {
  Package* package = ThePackage();
  const std::string target = package->folder.Path("unzip_dir");
  for (auto _ : state) {
    // Deleting the previous output is kept out of the measured time, and each iteration then
    // unpacks into a target that does not exist yet.
    state.PauseTiming();
    fs::remove_all(target);
    state.ResumeTiming();
    int updates = 0;
    int result = runner::UnzipPackage(package->zip, target,
                                      [&updates](float, const std::string&) { ++updates; });
    if (result != 1)
      state.SkipWithError("unzip failed");
    benchmark::DoNotOptimize(updates);
  }
}
BENCHMARK(BM_UnzipPackage)->Unit(benchmark::kMillisecond);

}  // namespace
