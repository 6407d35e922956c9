// The messager's floor: a round trip to a second process that echoes at once,
// large payloads through blocks beside memcpy of the same bytes, and the CPU
// an idle receive thread costs.
#include <string.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "benchmark/benchmark.h"
#include "src/vorla_extension_system/ipc/ipc_messager_impl.h"
#include "testing/support/child_process_runner.h"

namespace vorla_extension {
namespace ipc {
namespace {

std::string PeerPath() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  std::string self(path, n > 0 ? static_cast<size_t>(n) : 0);
  return self.substr(0, self.rfind('/')) + "/ipc_test_peer";
}

// The benchmark process's messager with an echoing child.
class EchoPeer {
 public:
  EchoPeer() {
    messager_.Start(nullptr);
    channel_ = messager_.AddListener([this](const IPCMessage& message) {
      if (message.message_id == kRelaseLargeMessage) {
        messager_.ReleaseLargeMessage(message.payload);
        return true;
      }
      if (message.large_size != 0) {
        std::string payload;
        IPCMessagerImpl::ReadLargeMessage(message, &payload);
        IPCMessage release;
        release.message_class = 1000;
        release.message_id = kRelaseLargeMessage;
        release.payload = message.payload;
        messager_.SendAsyncMessage(messager_.GetMessageQueueId(), channel_,
                                   message.source_queue_id, 1, release);
      }
      std::lock_guard<std::mutex> lock(mutex_);
      if (message.message_id == kSyn)
        peer_queue_ = message.source_queue_id;
      ++answers_;
      changed_.notify_all();
      return true;
    });
    platform::os::SpawnOptions options;
    options.die_with_parent = true;
    options.argv = {PeerPath(), "echo", std::to_string(messager_.GetMessageQueueId()),
                    std::to_string(channel_)};
    child_.Start(options);
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(5), [this] { return peer_queue_ != -1; });
    messager_.OpenRemoteMessageQueue(peer_queue_);
  }

  bool RoundTrip(const std::string& payload) {
    uint64_t before;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      before = answers_;
    }
    IPCMessage message;
    message.message_class = 1001;
    message.message_id = kOnEvent;
    message.payload = payload;
    if (!messager_.SendAsyncMessage(messager_.GetMessageQueueId(), channel_, peer_queue_, 1,
                                    message))
      return false;
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return answers_ > before; });
  }

  // The child is killed, not told to quit, so the releases of its last
  // answers get a moment to reach it first.
  ~EchoPeer() { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }

  bool ready() const { return peer_queue_ != -1; }

 private:
  IPCMessagerImpl messager_;
  int32_t channel_ = -1;
  zarn_testing::ScopedChildProcess child_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int64_t peer_queue_ = -1;
  uint64_t answers_ = 0;
};

void BM_PingPongAcrossProcesses(benchmark::State& state) {
  EchoPeer peer;
  if (!peer.ready()) {
    state.SkipWithError("echo child did not start");
    return;
  }
  std::vector<double> micros;
  const std::string payload(64, 'p');
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!peer.RoundTrip(payload)) {
      state.SkipWithError("round trip failed");
      return;
    }
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
}
BENCHMARK(BM_PingPongAcrossProcesses)->UseRealTime();

void BM_LargePayloadRoundTrip(benchmark::State& state) {
  EchoPeer peer;
  if (!peer.ready()) {
    state.SkipWithError("echo child did not start");
    return;
  }
  const std::string payload(static_cast<size_t>(state.range(0)), 'L');
  for (auto _ : state) {
    if (!peer.RoundTrip(payload)) {
      state.SkipWithError("round trip failed");
      return;
    }
  }
  // Each round trip moves the payload twice: there in a block, back in one.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0) * 2);
}
BENCHMARK(BM_LargePayloadRoundTrip)->Arg(64 << 10)->Arg(1 << 20)->UseRealTime();

void BM_MemcpyBaseline(benchmark::State& state) {
  std::vector<char> from(static_cast<size_t>(state.range(0)), 'L');
  std::vector<char> to(from.size());
  for (auto _ : state) {
    memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_MemcpyBaseline)->Arg(64 << 10)->Arg(1 << 20);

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
