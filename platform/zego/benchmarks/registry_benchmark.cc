// The simulated SDK's frame road beside its baselines:
// - descriptors per second from a publisher's connection through the
//   registry to a subscriber's, over loopback TCP;
// - the player's drawing of a 1080p test-pattern frame beside memcpy of the
//   same frame (what a copy between processes would cost).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

bool ReceiveOne(int fd) {
  unsigned char prefix[4];
  if (recv(fd, prefix, 4, MSG_WAITALL) != 4)
    return false;
  std::string body(platform::zego::RegistryMessageLength(prefix), '\0');
  return !body.empty() &&
         recv(fd, &body[0], body.size(), MSG_WAITALL) == static_cast<ssize_t>(body.size());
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
    Json::Value frame;
    frame["op"] = "frame";
    frame["app"] = "1";
    frame["stream"] = "s";
    frame["n"] = ++number;
    frame["w"] = 1920;
    frame["h"] = 1080;
    frame["fps"] = 30;
    const std::string message = platform::zego::FrameRegistryMessage(frame);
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

void BM_PatternOf1080pFrame(benchmark::State& state) {
  std::vector<uint8_t> y(1920 * 1080), u(960 * 540), v(960 * 540);
  platform::test_pattern::PatternSpec spec;
  spec.source = "stream";
  for (auto _ : state) {
    ++spec.frame_number;
    platform::test_pattern::DrawI420(spec, 1920, 1080, y.data(), 1920, u.data(), 960, v.data(),
                                     960);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * (y.size() + u.size() + v.size()));
}
BENCHMARK(BM_PatternOf1080pFrame);

}  // namespace
