// Page requests through a real extension child, from the page operation on
// the UI task thread to the answer at the fake browser. Sampled in turn with
// it: the in-process host's round trip and the messager's round trip between
// two processes, this road's floor.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/cef/process_message.h"
#include "src/extension/benchmarks/in_process_echo.h"
#include "src/vorla_extension_system/ipc/benchmarks/echo_peer.h"
#include "testing/extension_child/extension_child_fixture.h"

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

// The child road's floor is two of the messager's round trips between two
// processes and the in-process host's own CallMethod. The three are sampled
// in turn, a block of each an iteration, so that they see the same state of
// the machine.
constexpr int kBlock = 16;

void BM_CallMethodRoundTripThroughChild(benchmark::State& state) {
  LoadedEcho echo;
  if (!echo.ready) {
    state.SkipWithError("the child did not answer the load");
    return;
  }
  // A messager's queue is named after the thread that starts it, and the
  // child road's messager was started on this one.
  std::unique_ptr<ipc::EchoPeer> echo_peer;
  std::thread([&] { echo_peer.reset(new ipc::EchoPeer); }).join();
  ipc::EchoPeer& peer = *echo_peer;
  if (!peer.ready()) {
    state.SkipWithError("the messager's echo child did not start");
    return;
  }
  // Made after the child road's child has started: both set the data folder
  // of this process's environment, the later one until it goes.
  zarn_benchmarks::InProcessEcho in_process(ECHO_EXTENSION_PATH);
  zarn_benchmarks::CountingCallback in_process_answers;
  int in_process_expected = 0;
  const std::string in_process_params = "{\"payload\":\"0123456789\"}";
  const std::string pingpong_payload(64, 'p');
  // Timed where the road begins and ends: from the page operation on the UI
  // thread to the answer at the page side, also on the UI thread. The
  // benchmark thread's own hand-offs to the UI thread and back are no part of
  // a page's request; the figure with them is kept beside it.
  std::vector<double> micros;
  std::vector<double> with_handoffs;
  std::vector<double> pingpong_micros;
  std::vector<double> host_micros;
  for (auto _ : state) {
    for (int i = 0; i < kBlock; ++i) {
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
    // Each round trip begins on a thread that has just woken, as each
    // CallMethod begins on the UI thread woken by its task.
    for (int i = 0; i < kBlock; ++i) {
      if (!peer.Volley(pingpong_payload, 1, &pingpong_micros)) {
        state.SkipWithError("the messager's round trip failed");
        return;
      }
    }
    for (int i = 0; i < kBlock; ++i) {
      const auto host_start = std::chrono::steady_clock::now();
      in_process.host->CallMethod("echo", "Echo", 4, in_process_params.c_str(),
                                  static_cast<int>(in_process_params.size()), &in_process_answers);
      in_process_answers.WaitFor(++in_process_expected);
      host_micros.push_back(
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - host_start)
              .count());
    }
  }
  std::sort(micros.begin(), micros.end());
  std::sort(with_handoffs.begin(), with_handoffs.end());
  std::sort(pingpong_micros.begin(), pingpong_micros.end());
  std::sort(host_micros.begin(), host_micros.end());
  const double p50 = micros[micros.size() / 2];
  const double p99 = micros[micros.size() * 99 / 100];
  const double pingpong = pingpong_micros[pingpong_micros.size() / 2];
  const double host = host_micros[host_micros.size() / 2];
  state.counters["p50_us"] = p50;
  state.counters["p50_from_bench_thread_us"] = with_handoffs[with_handoffs.size() / 2];
  state.counters["median_of"] = static_cast<double>(micros.size());
  state.counters["p99_us"] = p99;
  state.counters["p99_x_p50"] = p99 / p50;
  state.counters["pingpong_p50_us"] = pingpong;
  state.counters["host_p50_us"] = host;
  // Two messager hops and the in-process host's work are what this road needs.
  if (pingpong > 0)
    state.counters["x_2pingpong_plus_host"] = p50 / (2 * pingpong + host);
}
BENCHMARK(BM_CallMethodRoundTripThroughChild)->Iterations(50)->UseRealTime();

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
