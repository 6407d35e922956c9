// The first-run copy of the shipped pages and plug-ins (CopyBackupFile over a
// generated tree of 2 000 files, 200 MB, with each progress step posted to a
// counting stand-in of the UI thread) against std::filesystem::copy of the
// same tree in the same run. Aim: at most 1.2 times the plain copy.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/clock.h"
#include "platform/cef/task_runner.h"
#include "platform/cef/task_thread.h"
#include "src/browser/local_pages.h"
#include "testing/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 2000;
constexpr size_t kFileSize = 100 * 1024;  // 2 000 x 100 KiB = 200 MB

// Shipped pages and plug-ins, made once per run and removed with it.
struct ShippedTree {
  ShippedTree() {
    std::string contents(kFileSize, '\0');
    for (size_t i = 0; i < contents.size(); ++i)
      contents[i] = static_cast<char>(i * 131);
    for (int i = 0; i < kFiles; ++i) {
      const std::string folder = i % 2 ? "localpages/" : "extensions/";
      program.WriteFile(folder + "d" + std::to_string(i % 40) + "/f" + std::to_string(i),
                        contents);
    }
    program.WriteFile("localpages/default_version.json", "{\"default_version\":\"2.0.0.0\"}");
  }
  zarn_testing::TempFolder program;
};

ShippedTree& Tree() {
  static ShippedTree tree;
  return tree;
}

// No pauses: the copy's short waits after removals are not what is timed.
class NoSleepClock : public platform::base::Clock {
 public:
  int64_t NowMs() override { return platform::base::SystemClock()->NowMs(); }
  int64_t SteadyMs() override { return platform::base::SystemClock()->SteadyMs(); }
  void SleepMs(int64_t) override {}
};

double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double PlainCopySeconds() {
  zarn_testing::TempFolder data;
  fs::create_directories(data.Path("localpages"));
  fs::create_directories(data.Path("extensions"));
  const Clock::time_point start = Clock::now();
  fs::copy(Tree().program.Path("localpages"), data.Path("localpages/t"),
           fs::copy_options::recursive);
  fs::copy(Tree().program.Path("extensions"), data.Path("extensions/t"),
           fs::copy_options::recursive);
  return Seconds(start);
}

// The copy with its progress posted to another thread, as the product posts
// it to the UI thread, where a counter takes it.
double CopyBackupFileSeconds(int* steps) {
  zarn_testing::TempFolder data;
  platform::cef::RefPtr<platform::cef::TaskThread> ui = platform::cef::TaskThread::Create("ui");
  platform::cef::RefPtr<platform::cef::TaskRunner> runner = ui->GetTaskRunner();
  std::atomic<int> counted{0};
  NoSleepClock clock;
  Corvane::LocalPages pages(
      Tree().program.path(), data.path(), "t",
      [runner, &counted](int) { runner->PostTask([&counted] { ++counted; }); }, &clock);
  int error_code = 0;
  std::string reason;
  const Clock::time_point start = Clock::now();
  const bool copied = pages.CopyBackupFile(&error_code, &reason);
  const double seconds = Seconds(start);
  ui->Stop();
  *steps = counted.load();
  benchmark::DoNotOptimize(copied);
  return seconds;
}

void BM_PlainFilesystemCopy(benchmark::State& state) {
  for (auto _ : state)
    state.SetIterationTime(PlainCopySeconds());
  state.SetBytesProcessed(state.iterations() * kFiles * static_cast<int64_t>(kFileSize));
}
BENCHMARK(BM_PlainFilesystemCopy)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_CopyBackupFile(benchmark::State& state) {
  double copy_seconds = 0;
  int steps = 0;
  for (auto _ : state) {
    const double seconds = CopyBackupFileSeconds(&steps);
    copy_seconds += seconds;
    state.SetIterationTime(seconds);
  }
  // The baseline of the same run, as many times.
  double plain_seconds = 0;
  for (int64_t i = 0; i < state.iterations(); ++i)
    plain_seconds += PlainCopySeconds();
  state.SetBytesProcessed(state.iterations() * kFiles * static_cast<int64_t>(kFileSize));
  state.counters["x_filesystem_copy"] = plain_seconds > 0 ? copy_seconds / plain_seconds : 0;
  state.counters["progress_steps"] = steps;
}
BENCHMARK(BM_CopyBackupFile)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
