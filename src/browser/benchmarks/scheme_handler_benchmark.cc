// The zarn scheme handler against plain file reads of the same 100 MB file:
// whole-file throughput (handler vs read()), the first bytes of ranged
// requests and ten requests at once. Each handler case reports its ratio to
// the baseline measured in the same run. A request names a file it has to
// open, so the first-byte baseline opens the file, pread()s the same chunk at
// the range start and closes it.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "src/browser/custom_scheme.h"
#include "testing/support/temp_folder.h"

namespace {

constexpr int64_t kFileSize = 100ll * 1024 * 1024;
constexpr int kChunk = 64 * 1024;

struct BigFile {
  BigFile() {
    path = folder.Path("data/download/bench/big.bin");
    folder.WriteFile("data/download/bench/big.bin", "");
    int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    std::vector<char> block(1 << 20);
    for (size_t i = 0; i < block.size(); ++i)
      block[i] = static_cast<char>(i * 131);
    for (int64_t written = 0; fd >= 0 && written < kFileSize; written += block.size()) {
      if (write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size()))
        break;
    }
    if (fd >= 0)
      close(fd);
  }
  std::string DataFolder() const { return folder.Path("data"); }

  zarn_testing::TempFolder folder;
  std::string path;
};

// Destroyed at exit, so that its 100 MB folder goes with the run.
BigFile& File() {
  static BigFile file;
  return file;
}

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double PlainReadSeconds() {
  const Clock::time_point start = Clock::now();
  int fd = open(File().path.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<char> buffer(kChunk);
  int64_t total = 0;
  ssize_t got = 0;
  while (fd >= 0 && (got = read(fd, buffer.data(), buffer.size())) > 0)
    total += got;
  if (fd >= 0)
    close(fd);
  benchmark::DoNotOptimize(total);
  return Seconds(start);
}

// |buffer| is the caller's, so that its allocation is not timed.
int64_t HandlerRead(const std::string& range, bool first_byte_only, std::vector<char>* buffer) {
  Corvane::custom_scheme::ClientSchemeHandler handler(File().DataFolder(), "bench");
  Corvane::custom_scheme::SchemeRequest request;
  request.url = "zarn://download/big.bin";
  if (!range.empty())
    request.headers["Range"] = range;
  if (!handler.Open(request))
    return -1;
  Corvane::custom_scheme::SchemeResponse response;
  handler.GetResponseHeaders(&response);
  int64_t total = 0;
  int got = 0;
  while (handler.Read(buffer->data(), kChunk, &got)) {
    total += got;
    if (first_byte_only && total > 0)
      break;
  }
  return total;
}

// Each case runs at least this long whatever the runner asks, so that the
// comparisons rest on more than one pass over the file, and is repeated so
// that the goals read the median of the repetitions.
constexpr double kMinSeconds = 0.2;
constexpr int kRepetitions = 5;

void BM_PlainReadOfSchemeFile(benchmark::State& state) {
  File();  // written and in the page cache before anything is timed
  for (auto _ : state)
    state.SetIterationTime(PlainReadSeconds());
  state.SetBytesProcessed(state.iterations() * kFileSize);
}
BENCHMARK(BM_PlainReadOfSchemeFile)->MinTime(kMinSeconds)->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_SchemeHandlerWholeFile(benchmark::State& state) {
  std::vector<char> handler_buffer(kChunk);
  double handler_seconds = 0;
  double plain_seconds = 0;
  for (auto _ : state) {
    plain_seconds += PlainReadSeconds();
    const Clock::time_point start = Clock::now();
    if (HandlerRead("", false, &handler_buffer) != kFileSize)
      state.SkipWithError("the handler did not serve the whole file");
    const double elapsed = Seconds(start);
    handler_seconds += elapsed;
    state.SetIterationTime(elapsed);
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
  state.counters["share_of_read"] = handler_seconds > 0 ? plain_seconds / handler_seconds : 0;
}
BENCHMARK(BM_SchemeHandlerWholeFile)->MinTime(kMinSeconds)->UseManualTime()
    ->Repetitions(kRepetitions)->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

// Arg: the range start in MB.
void BM_SchemeHandlerFirstByte(benchmark::State& state) {
  const int64_t offset = state.range(0) * 1024 * 1024;
  const std::string range = "bytes=" + std::to_string(offset) + "-";
  double handler_seconds = 0;
  double pread_seconds = 0;
  std::vector<char> buffer(kChunk);
  std::vector<char> handler_buffer(kChunk);
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    const int fd = open(File().path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      benchmark::DoNotOptimize(pread(fd, buffer.data(), buffer.size(), offset));
      close(fd);
    }
    pread_seconds += Seconds(start);
    start = Clock::now();
    if (HandlerRead(range, true, &handler_buffer) <= 0)
      state.SkipWithError("the ranged request served nothing");
    const double elapsed = Seconds(start);
    handler_seconds += elapsed;
    state.SetIterationTime(elapsed);
  }
  state.counters["x_open_pread"] = pread_seconds > 0 ? handler_seconds / pread_seconds : 0;
}
BENCHMARK(BM_SchemeHandlerFirstByte)->Arg(0)->Arg(50)->Arg(99)->MinTime(kMinSeconds)
    ->UseManualTime()->Repetitions(kRepetitions)->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

// Ten whole-file requests at once against ten plain reads at once.
void BM_SchemeHandlerTenConcurrent(benchmark::State& state) {
  constexpr int kRequests = 10;
  double handler_seconds = 0;
  double plain_seconds = 0;
  auto run = [](auto work) {
    const Clock::time_point start = Clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < kRequests; ++i)
      threads.emplace_back(work);
    for (std::thread& thread : threads)
      thread.join();
    return Seconds(start);
  };
  for (auto _ : state) {
    plain_seconds += run([] { PlainReadSeconds(); });
    const double elapsed = run([] {
      std::vector<char> buffer(kChunk);
      benchmark::DoNotOptimize(HandlerRead("", false, &buffer));
    });
    handler_seconds += elapsed;
    state.SetIterationTime(elapsed);
  }
  state.SetBytesProcessed(state.iterations() * kRequests * kFileSize);
  state.counters["share_of_read"] = handler_seconds > 0 ? plain_seconds / handler_seconds : 0;
}
BENCHMARK(BM_SchemeHandlerTenConcurrent)->MinTime(kMinSeconds)->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
