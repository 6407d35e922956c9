// A 1280x720 stream at 30 frames a second from the frame pusher in a real
// extension child to a zarn://classroom page in Qt WebEngine, beside encoding
// the same frames alone in the same run (the pictures the pusher cycles,
// made as it makes them, each encode between two windows of the stream). Reported: pictures the page loaded
// per second, the added latency from a frame's arrival in this process to
// the page's load of its picture (p50, p99), and CPU per picture shown beside
// the encode-alone CPU per frame: of the threads that carry frames (the frame
// host's IO thread and the stream's encoder) and of the whole process, which
// also paints the view in software on the offscreen platform. Goals: at least
// 30 shown a second, at most 1.5 times the encode-alone CPU. The figures are
// the medians over several windows.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/cef/ems_frame_jpeg.h"
#include "platform/cef/ems_page_stream.h"
#include "platform/cef/qt/tests/stream_page.h"
#include "platform/test_pattern/test_pattern.h"
#include "src/vorla_extension_system/frame/tests/frame_child_harness.h"
#include "testing/plugins/frame_pusher/synthetic_frame.h"

namespace vorla_extension {
namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kWindowSeconds = 2;
constexpr int kWindows = 5;
// Encodes of the pusher's pictures before each window, for encoding alone.
constexpr int kAloneFramesPerWindow = 12;

double ProcessCpuSeconds() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double ThreadCpuSeconds() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec + now.tv_nsec / 1e9;
}

// CPU seconds of this process's threads, summed by thread name (from the
// scheduler's nanosecond count).
std::map<std::string, double> ThreadCpuByName() {
  std::map<std::string, double> seconds;
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks)
    return seconds;
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.')
      continue;
    const std::string task = std::string("/proc/self/task/") + entry->d_name;
    std::ifstream comm(task + "/comm");
    std::ifstream schedstat(task + "/schedstat");
    std::string name;
    double nanoseconds = 0;
    if (std::getline(comm, name) && schedstat >> nanoseconds)
      seconds[name] += nanoseconds / 1e9;
  }
  closedir(tasks);
  return seconds;
}

// The threads that carry frames to the page: the frame host's IO thread and
// the stream's encoder.
double StreamCpuSeconds() {
  std::map<std::string, double> threads = ThreadCpuByName();
  return threads["io"] + threads["ems_encoder"];
}

double EpochMilliseconds(std::chrono::system_clock::time_point when) {
  return std::chrono::duration<double, std::milli>(when.time_since_epoch()).count();
}

// Sees every picture encoded for the page with its frame's arrival, and
// makes the stream encode none of its own.
class PictureLog : public platform::cef::EmsStreamWatcher {
 public:
  Demand demand() const override { return Demand::kNone; }
  void OnPicture(const platform::cef::EmsPicture& picture) override {
    std::lock_guard<std::mutex> hold(lock_);
    encoded_[EpochMilliseconds(std::chrono::system_clock::now())] =
        EpochMilliseconds(picture->arrived);
  }
  void OnStreamEnded(int) override {}
  // Pictures encoded so far.
  size_t Count() {
    std::lock_guard<std::mutex> hold(lock_);
    return encoded_.size();
  }
  // The arrival of the newest picture encoded before |when|; 0 for none.
  double ArrivalShownAt(double when) {
    std::lock_guard<std::mutex> hold(lock_);
    auto found = encoded_.upper_bound(when);
    if (found == encoded_.begin())
      return 0;
    return std::prev(found)->second;
  }

 private:
  std::mutex lock_;
  std::map<double, double> encoded_;  // encoded at -> arrived at, epoch ms
};

constexpr char kPage[] = R"HTML(<!DOCTYPE html>
<html><body style="margin:0;background:#000">
<img id="stream" style="display:block">
<script>
var shown = [], errors = 0, running = false, n = 0;
var img = document.getElementById('stream');
function next() { img.src = 'zarn://ems/frame_pusher_provider/bench?view=bench&n=' + (++n); }
img.onload = function() {
  if (running) shown.push(performance.timeOrigin + performance.now());
  next();
};
img.onerror = function() { errors++; setTimeout(next, 100); };
window.onload = next;
</script></body></html>)HTML";

double Percentile(std::vector<double> values, double fraction) {
  if (values.empty())
    return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(fraction * (values.size() - 1))];
}

// The pictures the frame pusher cycles for |path| with the test pattern.
std::vector<zarn_testing::SyntheticI420Frame> PusherPictures(const std::string& path) {
  std::vector<zarn_testing::SyntheticI420Frame> pictures(zarn_testing::kSyntheticPictures);
  for (uint32_t i = 0; i < zarn_testing::kSyntheticPictures; ++i) {
    pictures[i].Fill(kWidth, kHeight, i);
    platform::test_pattern::PatternSpec spec;
    spec.source = path;
    spec.frame_number = i;
    spec.layout = platform::test_pattern::CodeLayout::kJpegSafe;
    platform::test_pattern::DrawI420(spec, kWidth, kHeight, pictures[i].y.data(), kWidth,
                                     pictures[i].u.data(), pictures[i].chroma_width(),
                                     pictures[i].v.data(), pictures[i].chroma_width());
  }
  return pictures;
}

// CPU seconds of this thread per frame to encode |count| of |pictures| in turn.
double EncodeAloneSeconds(const std::vector<zarn_testing::SyntheticI420Frame>& pictures,
                          int count, std::string* jpeg) {
  const double start = ThreadCpuSeconds();
  for (int i = 0; i < count; ++i) {
    const zarn_testing::SyntheticI420Frame& picture = pictures[i % pictures.size()];
    platform::cef::EncodeI420Jpeg(picture.y.data(), picture.u.data(), picture.v.data(), kWidth,
                                  picture.chroma_width(), picture.chroma_width(), kWidth, kHeight,
                                  platform::cef::kEmsJpegQuality, jpeg);
  }
  return (ThreadCpuSeconds() - start) / count;
}

void BM_PageStreamFromChild(benchmark::State& state) {
  const std::vector<zarn_testing::SyntheticI420Frame> pictures = PusherPictures("bench");
  std::string jpeg;
  EncodeAloneSeconds(pictures, 4, &jpeg);  // warm

  platform::cef::StreamPage page(
      std::map<std::string, std::string>{{"zarn://classroom/index.html", kPage}});
  FrameChildHarness harness;
  std::string error;
  if (!harness.Start(&error) || !page.Load("zarn://classroom/index.html", kWidth, kHeight)) {
    state.SkipWithError(("no child or page: " + error).c_str());
    return;
  }
  auto log = std::make_shared<PictureLog>();
  platform::cef::EmsPageStreams::Get()->Watch("frame_pusher_provider", "bench", log);
  std::string answer;
  harness.Call("StartFrames",
               R"({"path":"bench","width":1280,"height":720,"fps":30,"pattern":"test_pattern"})",
               &answer);
  // Warm up until the page shows pictures, then measure.
  page.WaitFor("n > 10", 20);
  std::vector<double> latencies, shown_rates, encoded_rates, alone, stream_per_frame,
      process_per_frame, stream_ratios, process_ratios;
  for (auto _ : state) {
    const double alone_cpu = EncodeAloneSeconds(pictures, kAloneFramesPerWindow, &jpeg);
    page.Evaluate("shown = []; running = true; 1");
    const size_t encoded_start = log->Count();
    const double cpu_start = ProcessCpuSeconds();
    const double stream_cpu_start = StreamCpuSeconds();
    page.Idle(kWindowSeconds);
    const double cpu = ProcessCpuSeconds() - cpu_start;
    const double stream_cpu = StreamCpuSeconds() - stream_cpu_start;
    const size_t encoded = log->Count() - encoded_start;
    page.Evaluate("running = false; 1");
    const std::string times = page.Evaluate("shown.join(' ')");
    std::istringstream in(times);
    std::vector<double> shown;
    for (double when; in >> when;)
      shown.push_back(when);
    for (double when : shown) {
      const double arrived = log->ArrivalShownAt(when);
      if (arrived > 0)
        latencies.push_back(when - arrived);
    }
    if (shown.empty()) {
      state.SkipWithError("the page showed no picture in a window");
      break;
    }
    shown_rates.push_back(static_cast<double>(shown.size()) / kWindowSeconds);
    encoded_rates.push_back(static_cast<double>(encoded) / kWindowSeconds);
    alone.push_back(alone_cpu);
    stream_per_frame.push_back(stream_cpu / shown.size());
    process_per_frame.push_back(cpu / shown.size());
    stream_ratios.push_back(stream_cpu / shown.size() / alone_cpu);
    process_ratios.push_back(cpu / shown.size() / alone_cpu);
  }
  harness.Call("StopFrames", "{}", &answer);
  platform::cef::EmsPageStreams::Get()->Unwatch("frame_pusher_provider", "bench", log.get());
  harness.Quit();
  if (shown_rates.empty())
    return;

  state.counters["median_of"] = static_cast<double>(shown_rates.size());
  state.counters["shown_per_second"] = Percentile(shown_rates, 0.5);
  state.counters["encoded_per_second"] = Percentile(encoded_rates, 0.5);
  state.counters["latency_p50_ms"] = Percentile(latencies, 0.5);
  state.counters["latency_p99_ms"] = Percentile(latencies, 0.99);
  state.counters["encode_alone_cpu_ms_per_frame"] = Percentile(alone, 0.5) * 1000;
  state.counters["stream_cpu_ms_per_frame"] = Percentile(stream_per_frame, 0.5) * 1000;
  state.counters["cpu_x_encode_alone"] = Percentile(stream_ratios, 0.5);
  state.counters["process_cpu_ms_per_frame"] = Percentile(process_per_frame, 0.5) * 1000;
  state.counters["process_cpu_x_encode_alone"] = Percentile(process_ratios, 0.5);
}
BENCHMARK(BM_PageStreamFromChild)->Iterations(kWindows)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vorla_extension
