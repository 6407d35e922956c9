// CalcFileMd5 of a 64 MB file against reading the same file with plain read()
// (the part no digest can avoid).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "pc_update_exe/util/updater_utils.h"
#include "testing/support/temp_folder.h"

namespace {

// Both benchmarks read one file of this size, made once by FilePath, and report bytes per second
// over it, so their two rates can be compared directly.
constexpr size_t kFileBytes = 64u * 1024 * 1024;

const std::string& FilePath() {
  // Never deleted, so the path stays valid for the whole process; the folder is removed at exit.
  static zarn_testing::TempFolder* folder = [] {
    auto* made = new zarn_testing::TempFolder();
    zarn_testing::RemoveAtExit(*made);
    return made;
  }();
  static const std::string path = [] {
    std::string bytes(kFileBytes, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
      bytes[i] = static_cast<char>(i * 17);
    // Uses the static folder above without a capture, so that one has to be initialised first.
    return folder->WriteFile("package.zip", bytes);
  }();
  return path;
}

void BM_PlainRead(benchmark::State& state) {
  std::vector<char> buffer(64 * 1024);
  const std::string& path = FilePath();  // written before the clock runs
  for (auto _ : state) {
    // Opened anew in each iteration to start again at offset 0; with this buffer a pass takes
    // about 1024 reads.
    int fd = open(path.c_str(), O_RDONLY);
    ssize_t got;
    while ((got = read(fd, buffer.data(), buffer.size())) > 0)
      benchmark::DoNotOptimize(buffer.data());
    close(fd);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond);

void BM_CalcFileMd5(benchmark::State& state) {
  // Fetched before the loop, so that creating the file is not timed.
  const std::string& path = FilePath();
  for (auto _ : state)
    benchmark::DoNotOptimize(CalcFileMd5(path));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_CalcFileMd5)->Unit(benchmark::kMillisecond);

}  // namespace
