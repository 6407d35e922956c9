// The messager's round trip to a second process that echoes at once beside
// bare datagrams between the same processes and threads, large payloads
// through blocks beside memcpy of the same bytes, and the CPU an idle receive
// thread costs.
#include <string.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "benchmark/benchmark.h"
#include "src/vorla_extension_system/ipc/benchmarks/echo_peer.h"
#include "src/vorla_extension_system/ipc/ipc_messager_impl.h"
#include "testing/support/one_processor.h"

namespace vorla_extension {
namespace ipc {
namespace {

double Median(std::vector<double> values) {
  if (values.empty())
    return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double Percentile99(std::vector<double> values) {
  if (values.empty())
    return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() * 99 / 100];
}

constexpr int kVolley = 100;
constexpr size_t kSmallPayload = 64;

// The messager's round trip against its floor, bare datagrams of the size
// the message has on the wire between the same two processes and threads
// (EchoPeer). The two take turns volley by volley, the one that goes first
// changing each time, so that both are sampled in the same state of the
// machine: on an idle machine a wake-up of a sleeping CPU costs tens of
// microseconds, on a busy one a few, and the two sides must not see
// different ones. Taking turns is not enough on a machine with idle
// processors: each side's threads keep the placement the scheduler gave them,
// and in one program the messager's p50 read 68 us against the floor's 3.6,
// in the next 6.4 against 60. So the threads of both processes stay on one
// processor while the volleys run.
void BM_PingPongAcrossProcesses(benchmark::State& state) {
  EchoPeer peer;
  if (!peer.ready()) {
    state.SkipWithError("echo child did not start");
    return;
  }
  // After the peer, the messagers and the floor have made their threads.
  zarn_testing::OneProcessor one_processor({peer.child_pid()});
  if (!one_processor.ok()) {
    state.SkipWithError("the threads cannot be kept on one processor");
    return;
  }
  std::vector<double> micros;
  std::vector<double> floor_micros;
  const std::string payload(kSmallPayload, 'p');
  const size_t wire_size = EchoPeer::WireSize(payload.size());
  bool messager_first = true;
  for (auto _ : state) {
    const bool done = messager_first ? peer.Volley(payload, kVolley, &micros) &&
                                           peer.FloorVolley(wire_size, kVolley, &floor_micros)
                                     : peer.FloorVolley(wire_size, kVolley, &floor_micros) &&
                                           peer.Volley(payload, kVolley, &micros);
    if (!done) {
      state.SkipWithError("round trip failed");
      return;
    }
    messager_first = !messager_first;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kVolley);
  const double p50 = Median(micros);
  const double p99 = Percentile99(micros);
  const double floor_p50 = Median(floor_micros);
  state.counters["median_of"] = static_cast<double>(micros.size());
  state.counters["p50_us"] = p50;
  state.counters["p99_us"] = p99;
  state.counters["p99_x_p50"] = p99 / p50;
  state.counters["socketpair_p50_us"] = floor_p50;
  state.counters["socketpair_p99_us"] = Percentile99(floor_micros);
  if (floor_p50 > 0)
    state.counters["x_socketpair"] = p50 / floor_p50;
}
BENCHMARK(BM_PingPongAcrossProcesses)->Iterations(10)->UseRealTime();

constexpr int kLargeVolley = 10;

// Large payloads through blocks, against memcpy of the same bytes: a round
// trip moves the payload twice, so its floor is two copies. Volleys, copies
// and volleys of the bare floor of the ping-pong take turns, so that all are
// sampled in the same state of the machine.
void BM_LargePayloadRoundTrip(benchmark::State& state) {
  EchoPeer peer;
  if (!peer.ready()) {
    state.SkipWithError("echo child did not start");
    return;
  }
  const size_t size = static_cast<size_t>(state.range(0));
  const std::string payload(size, 'L');
  std::vector<char> copy(size, 'c');
  std::vector<double> micros;
  std::vector<double> memcpy_micros;
  std::vector<double> bare_micros;
  const size_t small_wire_size = EchoPeer::WireSize(kSmallPayload);
  double round_trips_seconds = 0;
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    if (!peer.Volley(payload, kLargeVolley, &micros)) {
      state.SkipWithError("round trip failed");
      return;
    }
    round_trips_seconds +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    for (int i = 0; i < kLargeVolley; ++i) {
      const auto copy_started = std::chrono::steady_clock::now();
      memcpy(copy.data(), payload.data(), size);
      benchmark::DoNotOptimize(copy.data());
      benchmark::ClobberMemory();
      memcpy_micros.push_back(
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - copy_started)
              .count());
    }
    if (!peer.FloorVolley(small_wire_size, kLargeVolley, &bare_micros)) {
      state.SkipWithError("round trip of the floor failed");
      return;
    }
  }
  // Each round trip moves the payload twice: there in a block, back in one.
  const double bytes = static_cast<double>(state.iterations()) * kLargeVolley * size * 2;
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  const double memcpy_us = Median(memcpy_micros);
  if (memcpy_us <= 0)
    return;
  const double memcpy_rate = static_cast<double>(size) / (memcpy_us / 1e6);
  state.counters["memcpy_GBps"] = memcpy_rate / 1e9;
  if (round_trips_seconds > 0)
    state.counters["mean_share_of_memcpy"] = bytes / round_trips_seconds / memcpy_rate;
  // The goal's figure is the median round trip's rate: on a busy machine the
  // mean is mostly the few round trips whose threads waited for a CPU.
  const double p50 = Median(micros);
  state.counters["median_of"] = static_cast<double>(micros.size());
  state.counters["p50_us"] = p50;
  state.counters["p99_us"] = Percentile99(micros);
  if (p50 > 0)
    state.counters["share_of_memcpy"] = 2.0 * size / (p50 / 1e6) / memcpy_rate;
  // The most the goal's figure could be if the payload cost nothing but the
  // bare round trip of the ping-pong floor: a small payload's round trip is
  // mostly the two wake-ups, which no way of moving the bytes saves.
  const double bare_round_trip_us = Median(bare_micros);
  if (bare_round_trip_us > 0) {
    state.counters["share_at_bare_round_trip"] =
        2.0 * size / (bare_round_trip_us / 1e6) / memcpy_rate;
  }
}
BENCHMARK(BM_LargePayloadRoundTrip)->Arg(64 << 10)->Arg(1 << 20)->Iterations(20)->UseRealTime();

// CPU time the whole process spends while a started messager waits for
// nothing: the receive thread sleeps in the kernel instead of polling.
void BM_IdleReceiveThreadCpu(benchmark::State& state) {
  IPCMessagerImpl messager;
  messager.Start(nullptr);
  for (auto _ : state) {
    timespec cpu_before;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu_before);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    timespec cpu_after;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu_after);
    const double used_us = (cpu_after.tv_sec - cpu_before.tv_sec) * 1e6 +
                           (cpu_after.tv_nsec - cpu_before.tv_nsec) / 1e3;
    state.counters["cpu_us_per_200ms"] = used_us;
  }
}
BENCHMARK(BM_IdleReceiveThreadCpu)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace ipc
}  // namespace vorla_extension
