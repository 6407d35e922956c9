// The messager's floor: a round trip to a second process that echoes at once,
// large payloads through blocks beside memcpy of the same bytes, and the CPU
// an idle receive thread costs.
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "benchmark/benchmark.h"
#include "src/vorla_extension_system/ipc/ipc_messager_impl.h"
#include "testing/support/benchmark_figures.h"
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

// The benchmark process's messager with an echoing child. A volley of round
// trips runs between the two receive threads, as the floor's runs between its
// two blocking threads: each answer's receive function sends the next message,
// and only the end of the volley wakes the benchmark thread.
class EchoPeer {
 public:
  EchoPeer() {
    messager_.Start(nullptr);
    channel_ = messager_.AddListener([this](const IPCMessage& message) {
      if (message.message_id == kRelaseLargeMessage) {
        messager_.ReleaseLargeMessage(message.payload, message.source_queue_id);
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
                                   message.source_queue_id, 1, std::move(release));
      }
      OnAnswer(message);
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

  // |count| round trips of |payload| one after another; the time of each in
  // |micros|. False when one was lost or took more than the bound.
  bool Volley(const std::string& payload, int count, std::vector<double>* micros) {
    // Built once, as a sender holds its message: the messager reads the
    // payload where it lies and copies it once, into its block.
    auto message = std::make_shared<IPCMessage>();
    message->message_class = 1001;
    message->message_id = kOnEvent;
    message->payload = payload;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      message_ = message;
      micros_ = micros;
      left_ = count;
      failed_ = false;
      sent_at_ = Clock::now();
    }
    if (!Send(*message))
      return false;
    std::unique_lock<std::mutex> lock(mutex_);
    const bool done = changed_.wait_for(lock, std::chrono::seconds(10), [&] { return left_ == 0; });
    left_ = 0;  // a late answer ends here
    return done && !failed_;
  }

  // The child is killed, not told to quit, so the releases of its last
  // answers get a moment to reach it first.
  ~EchoPeer() { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }

  bool ready() const { return peer_queue_ != -1; }

 private:
  using Clock = std::chrono::steady_clock;

  bool Send(const IPCMessage& message) {
    return messager_.SendAsyncMessage(messager_.GetMessageQueueId(), channel_, peer_queue_, 1,
                                      message);
  }

  void OnAnswer(const IPCMessage& message) {
    std::shared_ptr<const IPCMessage> next;
    bool ended = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (message.message_id == kSyn) {
        peer_queue_ = message.source_queue_id;
        ended = true;
      } else if (left_ > 0) {
        const Clock::time_point now = Clock::now();
        micros_->push_back(std::chrono::duration<double, std::micro>(now - sent_at_).count());
        sent_at_ = now;
        ended = --left_ == 0;
        if (!ended)
          next = message_;
      }
    }
    if (next && !Send(*next)) {
      std::lock_guard<std::mutex> lock(mutex_);
      failed_ = true;
      left_ = 0;
      ended = true;
    }
    if (ended)
      changed_.notify_all();
  }

  IPCMessagerImpl messager_;
  int32_t channel_ = -1;
  zarn_testing::ScopedChildProcess child_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int64_t peer_queue_ = -1;
  std::shared_ptr<const IPCMessage> message_;
  std::vector<double>* micros_ = nullptr;
  int left_ = 0;
  bool failed_ = false;
  Clock::time_point sent_at_;
};

constexpr int kVolley = 100;

// The floor of the ping-pong: the same round trip as bare datagrams of the
// size a small message has on the wire (envelope, header and payload), one
// blocking thread on each side of a socketpair.
constexpr size_t kFloorDatagramSize = 156;

void BM_SocketPairPingPongFloor(benchmark::State& state) {
  int sockets[2];
  if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, sockets) != 0) {
    state.SkipWithError("no socketpair");
    return;
  }
  const pid_t child = fork();
  if (child == 0) {
    close(sockets[0]);
    char buffer[kFloorDatagramSize];
    for (;;) {
      const ssize_t n = recv(sockets[1], buffer, sizeof(buffer), 0);
      if (n <= 0 || send(sockets[1], buffer, static_cast<size_t>(n), 0) != n)
        _exit(0);
    }
  }
  close(sockets[1]);
  timeval deadline{5, 0};
  setsockopt(sockets[0], SOL_SOCKET, SO_RCVTIMEO, &deadline, sizeof(deadline));
  char buffer[kFloorDatagramSize];
  memset(buffer, 'p', sizeof(buffer));
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (send(sockets[0], buffer, sizeof(buffer), 0) != static_cast<ssize_t>(sizeof(buffer)) ||
        recv(sockets[0], buffer, sizeof(buffer), 0) != static_cast<ssize_t>(sizeof(buffer))) {
      state.SkipWithError("round trip failed");
      break;
    }
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
  }
  close(sockets[0]);  // the child's recv ends
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  if (micros.empty())
    return;
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
  zarn_testing::RecordBenchmarkFigure("socketpair_p50_us", micros[micros.size() / 2]);
}
BENCHMARK(BM_SocketPairPingPongFloor)->UseRealTime();

void BM_PingPongAcrossProcesses(benchmark::State& state) {
  EchoPeer peer;
  if (!peer.ready()) {
    state.SkipWithError("echo child did not start");
    return;
  }
  std::vector<double> micros;
  const std::string payload(64, 'p');
  for (auto _ : state) {
    if (!peer.Volley(payload, kVolley, &micros)) {
      state.SkipWithError("round trip failed");
      return;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kVolley);
  std::sort(micros.begin(), micros.end());
  const double p50 = micros[micros.size() / 2];
  const double p99 = micros[micros.size() * 99 / 100];
  state.counters["p50_us"] = p50;
  state.counters["p99_us"] = p99;
  state.counters["p99_x_p50"] = p99 / p50;
  if (const double floor = zarn_testing::BenchmarkFigure("socketpair_p50_us"))
    state.counters["x_socketpair"] = p50 / floor;
  zarn_testing::RecordBenchmarkFigure("messager_p50_us", p50);
}
BENCHMARK(BM_PingPongAcrossProcesses)->UseRealTime();

// The baseline of the large payloads, so it runs before them.
void BM_MemcpyBaseline(benchmark::State& state) {
  std::vector<char> from(static_cast<size_t>(state.range(0)), 'L');
  std::vector<char> to(from.size());
  // Timed in groups of copies, for the median group, as the round trips
  // against it report their median.
  constexpr int kGroup = 16;
  std::vector<double> group_seconds;
  int in_group = 0;
  auto group_started = std::chrono::steady_clock::now();
  for (auto _ : state) {
    memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
    if (++in_group == kGroup) {
      const auto now = std::chrono::steady_clock::now();
      group_seconds.push_back(std::chrono::duration<double>(now - group_started).count());
      group_started = now;
      in_group = 0;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
  if (!group_seconds.empty()) {
    std::sort(group_seconds.begin(), group_seconds.end());
    const double seconds = group_seconds[group_seconds.size() / 2];
    if (seconds > 0) {
      zarn_testing::RecordBenchmarkFigure("memcpy_bytes_per_s_" + std::to_string(state.range(0)),
                                          kGroup * static_cast<double>(state.range(0)) / seconds);
    }
  }
}
BENCHMARK(BM_MemcpyBaseline)->Arg(64 << 10)->Arg(1 << 20);

constexpr int kLargeVolley = 10;

void BM_LargePayloadRoundTrip(benchmark::State& state) {
  EchoPeer peer;
  if (!peer.ready()) {
    state.SkipWithError("echo child did not start");
    return;
  }
  const std::string payload(static_cast<size_t>(state.range(0)), 'L');
  std::vector<double> micros;
  const auto started = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (!peer.Volley(payload, kLargeVolley, &micros)) {
      state.SkipWithError("round trip failed");
      return;
    }
  }
  // Each round trip moves the payload twice: there in a block, back in one.
  const double bytes = static_cast<double>(state.iterations()) * kLargeVolley * state.range(0) * 2;
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const double memcpy_rate =
      zarn_testing::BenchmarkFigure("memcpy_bytes_per_s_" + std::to_string(state.range(0)));
  if (seconds > 0 && memcpy_rate > 0)
    state.counters["mean_share_of_memcpy"] = bytes / seconds / memcpy_rate;
  // The goal's figure is the median round trip's rate: on a busy machine the
  // mean is mostly the few round trips whose threads waited for a CPU.
  std::sort(micros.begin(), micros.end());
  const double p50 = micros[micros.size() / 2];
  state.counters["p50_us"] = p50;
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
  if (p50 > 0 && memcpy_rate > 0)
    state.counters["share_of_memcpy"] = 2.0 * state.range(0) / (p50 / 1e6) / memcpy_rate;
  // The most the goal's figure could be if the payload cost nothing but the
  // bare round trip of the ping-pong floor: a small payload's round trip is
  // mostly the two wake-ups, which no way of moving the bytes saves.
  const double bare_round_trip_us = zarn_testing::BenchmarkFigure("socketpair_p50_us");
  if (bare_round_trip_us > 0 && memcpy_rate > 0) {
    state.counters["share_at_bare_round_trip"] =
        2.0 * state.range(0) / (bare_round_trip_us / 1e6) / memcpy_rate;
  }
}
BENCHMARK(BM_LargePayloadRoundTrip)->Arg(64 << 10)->Arg(1 << 20)->UseRealTime();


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
