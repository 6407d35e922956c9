// 1080p I420 frames from the frame pusher in a real extension child to a page
// provider in this process that lets go of each frame at once, with one and
// with four streams; beside memcpy of the same frames, the floor of the one
// copy each frame costs, measured first in the same run.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/cef/ems_provider.h"
#include "src/vorla_extension_system/frame/tests/frame_child_harness.h"
#include "testing/support/benchmark_figures.h"
#include "testing/plugins/frame_pusher/synthetic_frame.h"
#include "testing/support/i420_frame_provider.h"

namespace vorla_extension {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr size_t kFrameBytes = kWidth * kHeight + 2 * (kWidth / 2) * (kHeight / 2);

// Takes no reference, so the frame host gives each block back at once.
class CountingProvider : public zarn_testing::I420FrameProvider {
 public:
  int OnI420Frame(const char*,
                  int,
                  const char*,
                  int,
                  const uint8_t*,
                  const uint8_t*,
                  const uint8_t*,
                  int,
                  int,
                  int,
                  int,
                  int,
                  float,
                  int,
                  int64_t,
                  int,
                  const char* block_name,
                  const char*,
                  CefEmsBufferReleaseCallback*) override {
    std::lock_guard<std::mutex> guard(lock);
    const std::string block = block_name ? block_name : "";
    // How many frames ago the same block came last: a block the child writes
    // again soon after is still in the CPU's cache, one written many frames
    // ago is not.
    auto last = last_seen.find(block);
    if (last != last_seen.end())
      reuse_distances.push_back(frames - last->second);
    last_seen[block] = frames;
    ++frames;
    blocks.insert(block);
    changed.notify_all();
    return 0;
  }

  bool WaitBeyond(int64_t count) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(10), [&] { return frames > count; });
  }
  int64_t Frames() {
    std::lock_guard<std::mutex> guard(lock);
    return frames;
  }

  std::mutex lock;
  std::condition_variable changed;
  int64_t frames = 0;
  std::set<std::string> blocks;
  std::map<std::string, int64_t> last_seen;
  std::vector<int64_t> reuse_distances;
};

double ProcessCpuSeconds() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// User and system time of another process, from /proc/<pid>/stat.
double ChildCpuSeconds(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const size_t end_of_name = text.rfind(')');
  if (end_of_name == std::string::npos)
    return 0;
  std::istringstream fields(text.substr(end_of_name + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // Fields after the name start at 3 (state); utime is 14 and stime 15.
  for (int index = 3; index <= 15 && (fields >> field); ++index) {
    if (index == 14)
      utime = std::stoull(field);
    if (index == 15)
      stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The one copy of a frame into its block, with nothing else: the baseline
// of the frames benchmark, so it runs first. It does the pusher's work on the
// pusher's data: the same synthetic pictures, taken in turn, each plane
// copied into a frame-sized block, the blocks taken in turn as a pool hands
// them out.
void BM_MemcpyOf1080pI420(benchmark::State& state) {
  std::vector<zarn_testing::SyntheticI420Frame> pictures(zarn_testing::kSyntheticPictures);
  for (uint32_t i = 0; i < zarn_testing::kSyntheticPictures; ++i)
    pictures[i].Fill(kWidth, kHeight, i);
  constexpr size_t kBlocks = 2;
  std::vector<std::vector<uint8_t>> blocks(kBlocks, std::vector<uint8_t>(kFrameBytes, 0));
  uint32_t n = 0;
  std::vector<double> copy_ms;  // each copy's time, for the median
  const double cpu_before = ProcessCpuSeconds();
  const auto started = Clock::now();
  auto last = started;
  for (auto _ : state) {
    const zarn_testing::SyntheticI420Frame& picture = pictures[n % pictures.size()];
    uint8_t* target = blocks[n % kBlocks].data();
    memcpy(target, picture.y.data(), picture.y.size());
    memcpy(target + picture.y.size(), picture.u.data(), picture.u.size());
    memcpy(target + picture.y.size() + picture.u.size(), picture.v.data(), picture.v.size());
    benchmark::DoNotOptimize(target);
    benchmark::ClobberMemory();
    ++n;
    const auto now = Clock::now();
    copy_ms.push_back(std::chrono::duration<double, std::milli>(now - last).count());
    last = now;
  }
  const double cpu = ProcessCpuSeconds() - cpu_before;
  state.counters["frames_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["cpu_ms_per_frame"] =
      state.iterations() > 0 ? cpu * 1000.0 / static_cast<double>(state.iterations()) : 0;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFrameBytes);
  if (state.iterations() > 0) {
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    zarn_testing::RecordBenchmarkFigure("memcpy_1080p_mean_ms", seconds * 1000.0 / state.iterations());
    std::sort(copy_ms.begin(), copy_ms.end());
    zarn_testing::RecordBenchmarkFigure("memcpy_1080p_ms", copy_ms[copy_ms.size() / 2]);
    zarn_testing::RecordBenchmarkFigure("memcpy_1080p_cpu_ms",
                                        cpu * 1000.0 / static_cast<double>(state.iterations()));
  }
}
BENCHMARK(BM_MemcpyOf1080pI420)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_FramesAcrossProcesses1080p(benchmark::State& state) {
  const int streams = static_cast<int>(state.range(0));
  auto provider = std::make_shared<CountingProvider>();
  platform::cef::SetEmsProvider(provider);
  {
    FrameChildHarness harness;
    std::string error;
    if (!harness.Start(&error)) {
      state.SkipWithError(error.c_str());
      platform::cef::SetEmsProvider(nullptr);
      return;
    }
    std::string answer;
    for (int i = 0; i < streams; ++i) {
      harness.Call("StartFrames",
                   "{\"path\":\"s" + std::to_string(i) + "\",\"width\":" + std::to_string(kWidth) +
                       ",\"height\":" + std::to_string(kHeight) + ",\"fps\":0}",
                   &answer);
    }
    provider->WaitBeyond(100);  // warm: the pool at its size, threads running
    {
      std::lock_guard<std::mutex> guard(provider->lock);
      provider->reuse_distances.clear();
    }
    const int64_t first = provider->Frames();
    const double cpu_before = ProcessCpuSeconds() + ChildCpuSeconds(harness.child_pid());
    const auto started = std::chrono::steady_clock::now();
    int64_t seen = first;
    // The time per frame over each run of at least kWindow frames, for the
    // median: frames come in bursts when a thread waited for a CPU, so a
    // single wait says little.
    constexpr int64_t kWindow = 20;
    std::vector<double> frame_ms;
    auto window_started = started;
    int64_t window_first = first;
    for (auto _ : state) {
      if (!provider->WaitBeyond(seen)) {
        state.SkipWithError("no frame within 10 s");
        break;
      }
      seen = provider->Frames();
      if (seen - window_first >= kWindow) {
        const auto now = std::chrono::steady_clock::now();
        frame_ms.push_back(std::chrono::duration<double, std::milli>(now - window_started).count() /
                           static_cast<double>(seen - window_first));
        window_started = now;
        window_first = seen;
      }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double cpu = ProcessCpuSeconds() + ChildCpuSeconds(harness.child_pid()) - cpu_before;
    const int64_t frames = provider->Frames() - first;
    harness.Call("StopFrames", "{}", &answer);
    state.counters["frames_per_s"] = seconds > 0 ? frames / seconds : 0;
    state.counters["cpu_ms_per_frame"] = frames > 0 ? cpu * 1000.0 / frames : 0;
    // The CPU both processes spend on a frame, counted in copies of a frame:
    // one is the floor (the frame into its block); a clear or a second copy
    // shows as about one more.
    const double memcpy_cpu_ms = zarn_testing::BenchmarkFigure("memcpy_1080p_cpu_ms");
    if (frames > 0 && memcpy_cpu_ms > 0)
      state.counters["copies_per_frame"] = cpu * 1000.0 / frames / memcpy_cpu_ms;
    // One stream's frames against back-to-back copies of a frame: the mean,
    // and the median of the windows' time per frame, the goal's figure (on a
    // busy machine the mean is mostly the few windows whose threads waited
    // long for a CPU).
    const double memcpy_ms = zarn_testing::BenchmarkFigure("memcpy_1080p_ms");
    const double memcpy_mean_ms = zarn_testing::BenchmarkFigure("memcpy_1080p_mean_ms");
    if (frames > 0 && memcpy_mean_ms > 0)
      state.counters["mean_share_of_memcpy"] = memcpy_mean_ms / (seconds * 1000.0 / frames);
    if (!frame_ms.empty()) {
      std::sort(frame_ms.begin(), frame_ms.end());
      const double p50 = frame_ms[frame_ms.size() / 2];
      state.counters["p50_ms_per_frame"] = p50;
      state.counters["median_of"] = static_cast<double>(frame_ms.size());
      if (p50 > 0 && memcpy_ms > 0)
        state.counters["share_of_memcpy"] = memcpy_ms / p50;
    }
    {
      std::lock_guard<std::mutex> guard(provider->lock);
      state.counters["pool_blocks"] = static_cast<double>(provider->blocks.size());
      std::vector<int64_t>& distances = provider->reuse_distances;
      if (!distances.empty()) {
        std::sort(distances.begin(), distances.end());
        state.counters["block_reuse_p50"] = static_cast<double>(distances[distances.size() / 2]);
      }
    }
    state.SetLabel(answer);  // frames the plug-in had sent and had refused
    harness.Quit();
  }
  platform::cef::SetEmsProvider(nullptr);
}
BENCHMARK(BM_FramesAcrossProcesses1080p)
    ->Arg(1)
    ->Arg(4)
    ->Iterations(800)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);


}  // namespace
}  // namespace vorla_extension
