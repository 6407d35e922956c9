// Rendle's two hot paths, each beside a baseline measured in the same run:
// - a library result to the host's OnEvent (scoring, the hop to the message
//   thread, building and sending the event), against a bare hand-over of a
//   pointer between two threads through the same kind of queue;
// - result handling (parse, score, formatted print) of 1 KB, 100 KB and 1 MB
//   texts, against a memcpy of the text.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/voice_lib/voice_script.h"
#include "plugins/rendle/rendle_result.h"
#include "plugins/rendle/rendle_seams.h"
#include "plugins/rendle/rendlett_worker.h"
#include "plugins/rendle/speech_eval_engine.h"
#include "plugins/scaffold/extension_context.h"
#include "src/util/ordered_worker.h"
#include "testing/support/fake_extension_host.h"
#include "testing/support/temp_folder.h"

namespace {

using Clock = std::chrono::steady_clock;

// Signals every event's arrival.
class TimedEvents : public zarn::extension::IExtensionEventNotify {
 public:
  // The arrival time is taken on the thread that sends the event, so the time the waiting thread
  // needs to wake up stays out of the measurement.
  void OnEvent(const char*, int, const char*, int) override {
    std::lock_guard<std::mutex> lock(mutex_);
    arrived_ = Clock::now();
    ++count_;
    changed_.notify_all();
  }
  // |count| is a running total, as count_ is never reset; an event that arrived before the call
  // satisfies the wait at once.
  Clock::time_point WaitFor(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(5), [&] { return count_ >= count; });
    return arrived_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  Clock::time_point arrived_;
  int count_ = 0;
};

// Takes a copy, so sorting leaves the caller's order alone; |values| must not be empty. The index
// is cut to a whole number: of 2000 values, 0.5 picks index 999 and 0.99 picks index 1979.
double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(p * (values.size() - 1))];
}

void BM_ResultToEvent(benchmark::State& state) {
  zarn_testing::TempFolder data;
  zarn_testing::TempFolder program;
  zarn_testing::ScopedEnvironment environment;
  environment.Set("LOCALAPPDATA", data.path());
  const std::string program_folder = program.path();
  // Must come before Initialize, which reads app.json and builds the workers' resource paths from
  // this folder.
  rendle::SetProgramFolderForTesting([program_folder] { return program_folder; });
  platform::voice_lib::script::Script silence;
  silence.source = "silence";
  platform::voice_lib::script::SetScript(silence);
  zarn_testing::FakeExtensionHost host;
  TimedEvents events;
  ExtensionContext context;
  context.Attach(&host, &events);
  rendle::CSpeechEvalEngine engine;
  engine.Initialize(&context);
  const std::string text = R"({"result": {"overall": 50}})";
  constexpr int kRounds = 2000;
  std::vector<double> product, baseline;
  int sent = 0;
  for (auto _ : state) {
    product.clear();
    baseline.clear();
    for (int i = 0; i < kRounds; ++i) {
      // Each round needs a new request: at a score of 50 OnResult marks it finished, and a
      // finished request sends no second event for WaitFor to see.
      auto notify = std::make_shared<rendle::NotifyContext>();
      notify->request = std::make_shared<rendle::RendleRequest>();
      notify->request->context = "bench";
      notify->sink = &engine;
      void* handle = rendle::RegisterNotifyContext(notify);
      const auto begin = Clock::now();
      rendle::OnVoiceNotify(handle, text.c_str(), static_cast<int>(text.size()));
      const auto end = events.WaitFor(++sent);
      // A context without an owner is not released by its result, so without this the process-wide
      // map would grow by one entry each round. The queued task holds the request itself.
      rendle::ForgetNotifyContext(handle);
      product.push_back(std::chrono::duration<double, std::micro>(end - begin).count());
    }
    util::OrderedWorker worker("bench_baseline");
    std::mutex mutex;
    std::condition_variable handed;
    for (int i = 0; i < kRounds; ++i) {
      void* pointer = &mutex;
      void* received = nullptr;
      Clock::time_point end;
      const auto begin = Clock::now();
      worker.PostTask([&] {
        std::lock_guard<std::mutex> lock(mutex);
        received = pointer;
        end = Clock::now();
        handed.notify_all();
      });
      // The task may run before this lock is taken; the predicate then holds at once. Once it
      // holds, the task no longer touches this round's |received| and |end|.
      std::unique_lock<std::mutex> lock(mutex);
      handed.wait(lock, [&] { return received != nullptr; });
      baseline.push_back(std::chrono::duration<double, std::micro>(end - begin).count());
    }
    // |worker| is declared before |mutex| and |handed| and so destroyed after them; stopping it
    // here ends the last task while both still exist.
    worker.Stop();
  }
  // Stops the message thread before the context is detached, so no queued result is still being
  // sent through it.
  engine.UnInitialize();
  context.Detach();
  rendle::SetProgramFolderForTesting(nullptr);
  platform::voice_lib::script::ClearScript();
  const double p50 = Percentile(product, 0.5), p99 = Percentile(product, 0.99);
  const double b50 = Percentile(baseline, 0.5), b99 = Percentile(baseline, 0.99);
  state.counters["p50_us"] = p50;
  state.counters["p99_us"] = p99;
  state.counters["handover_p50_us"] = b50;
  state.counters["handover_p99_us"] = b99;
  state.counters["ratio_p50"] = p50 / b50;
  state.counters["ratio_p99"] = p99 / b99;
}
// One iteration is enough: it runs 2000 rounds itself, and as the vectors are cleared at its
// start, the percentiles cover the last iteration only.
BENCHMARK(BM_ResultToEvent)->Iterations(1)->Unit(benchmark::kMillisecond);

// Appends 31-character entries until fewer than 41 characters are left, then a 30-character tail
// without a comma, so the length lands between 10 below and 20 above |size|: 1024 gives 1032.
std::string ResultText(size_t size) {
  std::string text = R"({"result": {"overall": 73.5, "details": [)";
  while (text.size() + 40 < size)
    text += R"({"word": "apple", "score": 88},)";
  text += R"({"word": "end", "score": 1}]}})";
  return text;
}

void BM_ResultHandling(benchmark::State& state) {
  const std::string text = ResultText(static_cast<size_t>(state.range(0)));
  std::vector<char> copy(text.size());
  double product_seconds = 0, baseline_seconds = 0;
  for (auto _ : state) {
    auto begin = Clock::now();
    const int score = rendle::ScoreResultText(text);
    std::string event = rendle::BuildSpeechDataReport("c", "a", score, text);
    benchmark::DoNotOptimize(event);
    product_seconds += std::chrono::duration<double>(Clock::now() - begin).count();
    begin = Clock::now();
    std::memcpy(copy.data(), text.data(), text.size());
    benchmark::DoNotOptimize(copy.data());
    // Makes the copied bytes count as read, so the compiler cannot drop the memcpy.
    benchmark::ClobberMemory();
    baseline_seconds += std::chrono::duration<double>(Clock::now() - begin).count();
  }
  const double megabytes = static_cast<double>(text.size()) * state.iterations() / 1e6;
  state.counters["MB_per_s"] = megabytes / product_seconds;
  state.counters["memcpy_MB_per_s"] = megabytes / baseline_seconds;
  // The amount of text cancels out, leaving memcpy's time divided by the handling time: 0.01 means
  // handling takes a hundred times as long.
  state.counters["ratio_to_memcpy"] = (megabytes / product_seconds) / (megabytes / baseline_seconds);
}
BENCHMARK(BM_ResultHandling)->Arg(1 << 10)->Arg(100 << 10)->Arg(1 << 20);

}  // namespace
