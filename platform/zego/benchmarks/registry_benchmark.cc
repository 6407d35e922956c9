// The simulated SDK's frame road beside its baselines:
// - descriptors per second from a publisher's connection through the
//   registry to a subscriber's, over loopback TCP;
// - the same with the publisher in a process of its own: one descriptor at a
//   time through the registry, beside the floor of the same message sent
//   straight from the publisher's process to the player's over loopback TCP;
// - the player's drawing of a 1080p test-pattern frame beside memcpy of the
//   same frame (what a copy between processes would cost), alone and as a
//   ratio measured in the same rounds.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/test_pattern/test_pattern.h"
#include "platform/zego/registry_server.h"
#include "platform/zego/registry_wire.h"

namespace {

int ConnectTo(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return -1;
  }
  timeval timeout = {5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  return fd;
}

// One message's body; empty when none came within the receive time-out.
std::string ReceiveBody(int fd) {
  unsigned char prefix[4];
  if (recv(fd, prefix, 4, MSG_WAITALL) != 4)
    return std::string();
  std::string body(platform::zego::RegistryMessageLength(prefix), '\0');
  if (body.empty() ||
      recv(fd, &body[0], body.size(), MSG_WAITALL) != static_cast<ssize_t>(body.size()))
    return std::string();
  return body;
}

bool ReceiveOne(int fd) {
  return !ReceiveBody(fd).empty();
}

Json::Value FrameDescriptor(int number) {
  Json::Value frame;
  frame["op"] = "frame";
  frame["app"] = "1";
  frame["stream"] = "s";
  frame["n"] = number;
  frame["w"] = 1920;
  frame["h"] = 1080;
  frame["fps"] = 30;
  return frame;
}

void BM_DescriptorsThroughTheRegistry(benchmark::State& state) {
  platform::zego::RegistryServer server;
  const uint16_t port = server.Start();
  const int publisher = ConnectTo(port);
  const int player = ConnectTo(port);
  Json::Value subscribe;
  subscribe["op"] = "subscribe";
  subscribe["app"] = "1";
  subscribe["stream"] = "s";
  const std::string framed = platform::zego::FrameRegistryMessage(subscribe);
  send(player, framed.data(), framed.size(), MSG_NOSIGNAL);
  int number = 0;
  for (auto _ : state) {
    const std::string message = platform::zego::FrameRegistryMessage(FrameDescriptor(++number));
    send(publisher, message.data(), message.size(), MSG_NOSIGNAL);
    if (!ReceiveOne(player)) {
      state.SkipWithError("no descriptor came back");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  close(publisher);
  close(player);
}
BENCHMARK(BM_DescriptorsThroughTheRegistry);

// The publisher's process: connects to the registry and to the player's own
// port, then for each command byte sends the next descriptor on the
// connection it names ('r' the registry, 'd' the player directly) until its
// command pipe closes. It numbers the descriptors of each road from 1.
[[noreturn]] void RunPublisher(int commands) {
  uint16_t ports[2];
  if (read(commands, ports, sizeof(ports)) != sizeof(ports))
    _exit(1);
  const int registry = ConnectTo(ports[0]);
  const int direct = ConnectTo(ports[1]);
  if (registry < 0 || direct < 0)
    _exit(2);
  const int one = 1;
  for (int fd : {registry, direct})
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  int numbers[2] = {0, 0};
  char command;
  while (read(commands, &command, 1) == 1) {
    const bool through_registry = command == 'r';
    const std::string message =
        platform::zego::FrameRegistryMessage(FrameDescriptor(++numbers[through_registry ? 0 : 1]));
    if (send(through_registry ? registry : direct, message.data(), message.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(message.size()))
      _exit(3);
  }
  _exit(0);
}

// Whether the next message on |fd| is the frame descriptor numbered |number|.
bool ReceiveDescriptor(int fd, int number) {
  Json::Value message;
  return platform::zego::ParseRegistryMessage(ReceiveBody(fd), &message) &&
         message["op"] == "frame" && message["n"] == number;
}

double Percentile(std::vector<double> values, size_t percent) {
  if (values.empty())
    return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, values.size() * percent / 100)];
}

// The publisher in a child process, the player (and the registry's thread)
// in this one. Each round sends one descriptor through the registry and one
// straight to the player, so both roads see the same machine load.
void BM_DescriptorsBetweenTwoProcesses(benchmark::State& state) {
  int commands[2];
  if (pipe2(commands, O_CLOEXEC) != 0) {
    state.SkipWithError("no pipe");
    return;
  }
  // Forked before this process starts the registry's thread.
  const pid_t publisher = fork();
  if (publisher == 0) {
    close(commands[1]);
    RunPublisher(commands[0]);
  }
  close(commands[0]);
  platform::zego::RegistryServer server;
  const uint16_t registry_port = server.Start();
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  socklen_t address_length = sizeof(address);
  bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  listen(listener, 1);
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &address_length);
  const uint16_t ports[2] = {registry_port, ntohs(address.sin_port)};
  int direct = -1;
  pollfd incoming = {listener, POLLIN, 0};
  if (registry_port != 0 && write(commands[1], ports, sizeof(ports)) == sizeof(ports) &&
      poll(&incoming, 1, 5000) == 1)
    direct = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  close(listener);
  const int player = ConnectTo(registry_port);
  if (direct >= 0) {
    timeval timeout = {5, 0};
    setsockopt(direct, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  }
  const int one = 1;
  for (int fd : {direct, player})
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  // The first descriptor reaches the player either relayed to its
  // subscription or, when it came first, as the stream's last descriptor
  // sent on subscribing: exactly once either way.
  Json::Value subscribe;
  subscribe["op"] = "subscribe";
  subscribe["app"] = "1";
  subscribe["stream"] = "s";
  const std::string framed = platform::zego::FrameRegistryMessage(subscribe);
  int number = 1;
  bool ready = direct >= 0 && player >= 0 &&
               send(player, framed.data(), framed.size(), MSG_NOSIGNAL) ==
                   static_cast<ssize_t>(framed.size()) &&
               write(commands[1], "r", 1) == 1 && ReceiveDescriptor(player, number);
  if (!ready)
    state.SkipWithError("the publisher's process did not reach the player");
  std::vector<double> registry_ns, direct_ns;
  int direct_number = 0;
  for (auto _ : state) {
    if (!ready)
      break;
    auto start = std::chrono::steady_clock::now();
    if (write(commands[1], "r", 1) != 1 || !ReceiveDescriptor(player, ++number)) {
      state.SkipWithError("a descriptor through the registry did not come");
      break;
    }
    auto middle = std::chrono::steady_clock::now();
    if (write(commands[1], "d", 1) != 1 || !ReceiveDescriptor(direct, ++direct_number)) {
      state.SkipWithError("a descriptor sent straight did not come");
      break;
    }
    auto end = std::chrono::steady_clock::now();
    registry_ns.push_back(std::chrono::duration<double, std::nano>(middle - start).count());
    direct_ns.push_back(std::chrono::duration<double, std::nano>(end - middle).count());
  }
  close(commands[1]);  // the publisher ends
  int status = 0;
  pollfd none = {-1, 0, 0};
  for (int i = 0; i < 50 && waitpid(publisher, &status, WNOHANG) == 0; ++i)
    poll(&none, 0, 100);
  if (waitpid(publisher, &status, WNOHANG) == 0) {
    kill(publisher, SIGKILL);
    waitpid(publisher, &status, 0);
  }
  for (int fd : {direct, player})
    if (fd >= 0)
      close(fd);
  if (registry_ns.empty())
    return;
  double registry_total = 0, direct_total = 0;
  for (double ns : registry_ns)
    registry_total += ns;
  for (double ns : direct_ns)
    direct_total += ns;
  state.counters["descriptors_per_second"] = 1e9 * registry_ns.size() / registry_total;
  state.counters["direct_per_second"] = 1e9 * direct_ns.size() / direct_total;
  state.counters["p50_ns"] = Percentile(registry_ns, 50);
  state.counters["p99_ns"] = Percentile(registry_ns, 99);
  state.counters["p50_direct_ns"] = Percentile(direct_ns, 50);
  state.counters["x_direct_tcp"] = Percentile(registry_ns, 50) / Percentile(direct_ns, 50);
}
BENCHMARK(BM_DescriptorsBetweenTwoProcesses)->UseRealTime();

void BM_MemcpyOf1080pFrame(benchmark::State& state) {
  const size_t size = 1920 * 1080 * 3 / 2;
  std::vector<uint8_t> source(size, 7), target(size);
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), size);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_MemcpyOf1080pFrame);

// Each round draws the next frame and, as the baseline, copies a frame of
// the same size (what carrying pixels between processes would cost).
void BM_PatternOf1080pFrame(benchmark::State& state) {
  std::vector<uint8_t> y(1920 * 1080), u(960 * 540), v(960 * 540);
  std::vector<uint8_t> source(y.size() + u.size() + v.size(), 7), target(source.size());
  platform::test_pattern::PatternSpec spec;
  spec.source = "stream";
  double draw_ns = 0, copy_ns = 0;
  for (auto _ : state) {
    ++spec.frame_number;
    const auto start = std::chrono::steady_clock::now();
    platform::test_pattern::DrawI420(spec, 1920, 1080, y.data(), 1920, u.data(), 960, v.data(),
                                     960);
    benchmark::ClobberMemory();
    const auto drawn = std::chrono::steady_clock::now();
    std::memcpy(target.data(), source.data(), source.size());
    benchmark::ClobberMemory();
    draw_ns += std::chrono::duration<double, std::nano>(drawn - start).count();
    copy_ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - drawn)
                   .count();
  }
  state.SetBytesProcessed(state.iterations() * (y.size() + u.size() + v.size()));
  if (copy_ns > 0)
    state.counters["x_memcpy"] = draw_ns / copy_ns;
}
BENCHMARK(BM_PatternOf1080pFrame);

}  // namespace
