// Page requests through a real extension child, from the page operation on
// the UI task thread to the answer at the fake browser. In the same run: the
// in-process host's round trip and the bare messager ping-pong between two
// processes, this road's floor.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/cef/process_message.h"
#include "testing/extension_child/extension_child_fixture.h"
#include "testing/support/benchmark_figures.h"

namespace vorla_extension {
namespace {

using testing_support::ExtensionChildFixture;

// Counts page messages; the fixture's recording browsers keep every message,
// which a long run does not need.
class CountingBrowser : public platform::cef::Browser {
 public:
  explicit CountingBrowser(int id) : id_(id) {}
  int GetIdentifier() const override { return id_; }
  void SendProcessMessageToMainFrame(const platform::cef::ProcessMessage& message) override {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> guard(lock_);
    if (message.name() == "AddListener") {
      ++events_;
    } else {
      ++answers_;
      last_answer_at_ = now;
    }
    changed_.notify_all();
  }
  // When the last answer reached the page side (on the UI thread).
  std::chrono::steady_clock::time_point last_answer_at() {
    std::lock_guard<std::mutex> guard(lock_);
    return last_answer_at_;
  }
  // Waits until |answers| answers and |events| events have arrived in all.
  bool WaitFor(uint64_t answers, uint64_t events) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, std::chrono::seconds(30),
                             [&] { return answers_ >= answers && events_ >= events; });
  }
  uint64_t answers() {
    std::lock_guard<std::mutex> guard(lock_);
    return answers_;
  }

 private:
  const int id_;
  std::mutex lock_;
  std::condition_variable changed_;
  uint64_t answers_ = 0;
  uint64_t events_ = 0;
  std::chrono::steady_clock::time_point last_answer_at_;
};

// A manager with the echo plug-in loaded in its child.
struct LoadedEcho {
  LoadedEcho() {
    fixture.harness.RunOnUi([&] {
      fixture.manager->AddBrowser(browser);
      fixture.manager->LoadExtension(
          "Load", ExtensionChildFixture::List({next_request++, "echo", "1.0.0", false}), browser);
    });
    ready = browser->WaitFor(1, 0);
  }
  // |sent_at|, when given, is when the UI thread began the call.
  void Call(const std::string& method,
            const std::string& params,
            std::chrono::steady_clock::time_point* sent_at = nullptr) {
    const int request = next_request++;
    fixture.harness.RunOnUi([&] {
      if (sent_at)
        *sent_at = std::chrono::steady_clock::now();
      fixture.manager->CallMethod(
          "CallMethod", ExtensionChildFixture::List({request, "echo", method, params}), browser);
    });
  }

  ExtensionChildFixture fixture;
  std::shared_ptr<CountingBrowser> browser = std::make_shared<CountingBrowser>(1);
  int next_request = 1;
  bool ready = false;
};

void BM_CallMethodRoundTripThroughChild(benchmark::State& state) {
  LoadedEcho echo;
  if (!echo.ready) {
    state.SkipWithError("the child did not answer the load");
    return;
  }
  // Timed where the road begins and ends: from the page operation on the UI
  // thread to the answer at the page side, also on the UI thread. The
  // benchmark thread's own hand-offs to the UI thread and back are no part of
  // a page's request; the figure with them is kept beside it.
  std::vector<double> micros;
  std::vector<double> with_handoffs;
  for (auto _ : state) {
    const uint64_t answered = echo.browser->answers();
    const auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point sent_at;
    echo.Call("Echo", "{\"a\":1}", &sent_at);
    if (!echo.browser->WaitFor(answered + 1, 0)) {
      state.SkipWithError("no answer");
      return;
    }
    const auto woken = std::chrono::steady_clock::now();
    micros.push_back(
        std::chrono::duration<double, std::micro>(echo.browser->last_answer_at() - sent_at)
            .count());
    with_handoffs.push_back(std::chrono::duration<double, std::micro>(woken - start).count());
  }
  std::sort(micros.begin(), micros.end());
  std::sort(with_handoffs.begin(), with_handoffs.end());
  const double p50 = micros[micros.size() / 2];
  const double p99 = micros[micros.size() * 99 / 100];
  state.counters["p50_us"] = p50;
  state.counters["p50_from_bench_thread_us"] = with_handoffs[with_handoffs.size() / 2];
  state.counters["median_of"] = static_cast<double>(micros.size());
  state.counters["p99_us"] = p99;
  state.counters["p99_x_p50"] = p99 / p50;
  // Two messager hops and the in-process host's work are what this road needs.
  const double pingpong = zarn_testing::BenchmarkFigure("messager_p50_us");
  const double host = zarn_testing::BenchmarkFigure("host_call_method_p50_us");
  if (pingpong > 0)
    state.counters["x_2pingpong_plus_host"] = p50 / (2 * pingpong + host);
}
BENCHMARK(BM_CallMethodRoundTripThroughChild)->UseRealTime();

// Small events one way, child to browser: one call raises |range(0)| events.
void BM_EventsChildToBrowser(benchmark::State& state) {
  LoadedEcho echo;
  if (!echo.ready) {
    state.SkipWithError("the child did not answer the load");
    return;
  }
  const int count = static_cast<int>(state.range(0));
  uint64_t events = 0;
  for (auto _ : state) {
    const uint64_t answered = echo.browser->answers();
    echo.Call("RaiseEvents", "{\"count\":" + std::to_string(count) + "}");
    events += count;
    if (!echo.browser->WaitFor(answered + 1, events)) {
      state.SkipWithError("events missing");
      return;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(events));
}
BENCHMARK(BM_EventsChildToBrowser)->Arg(500)->UseRealTime();

// Requests browser to child: |range(0)| calls sent in one go, then all
// answers awaited.
void BM_RequestsBrowserToChild(benchmark::State& state) {
  LoadedEcho echo;
  if (!echo.ready) {
    state.SkipWithError("the child did not answer the load");
    return;
  }
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    const uint64_t answered = echo.browser->answers();
    const int first = echo.next_request;
    echo.next_request += count;
    echo.fixture.harness.RunOnUi([&] {
      for (int i = 0; i < count; ++i) {
        echo.fixture.manager->CallMethod(
            "CallMethod", ExtensionChildFixture::List({first + i, "echo", "Echo", "{}"}),
            echo.browser);
      }
    });
    if (!echo.browser->WaitFor(answered + count, 0)) {
      state.SkipWithError("answers missing");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_RequestsBrowserToChild)->Arg(500)->UseRealTime();

}  // namespace
}  // namespace vorla_extension
