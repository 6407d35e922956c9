// The loopback registry of the simulated SDK: rooms by (app id, channel id)
// with their members, and published streams by (app id, stream id). It
// relays each publisher's frame descriptors to the subscribers of its
// stream. Bound to 127.0.0.1 only, with bounded messages, connections,
// rooms and streams; a stream entry lives while a peer publishes or
// subscribes to it, and a publish or subscribe past the bound gets an error
// answer. A peer that keeps sending bad messages is closed.
#ifndef PLATFORM_ZEGO_REGISTRY_SERVER_H_
#define PLATFORM_ZEGO_REGISTRY_SERVER_H_

#include <cstdint>
#include <memory>
#include <thread>

namespace platform {
namespace zego {

class RegistryServer {
 public:
  static constexpr size_t kMaxConnections = 64;
  static constexpr size_t kMaxRooms = 256;
  static constexpr size_t kMaxStreams = 256;
  // Base64 of a side-information packet: 4 header bytes and at most 1000 bytes.
  static constexpr size_t kMaxSideInfoText = 1368;
  static constexpr int kMaxBadMessages = 8;
  // The "error" of a refused publish or subscribe ({"op", "stream", "error"}):
  // the registry holds kMaxStreams streams already, or another peer publishes
  // the stream.
  static constexpr int kErrorTooManyStreams = 1;
  static constexpr int kErrorPublishedByAnother = 2;

  RegistryServer();
  ~RegistryServer();
  RegistryServer(const RegistryServer&) = delete;
  RegistryServer& operator=(const RegistryServer&) = delete;

  // Listens on 127.0.0.1:|port| (0: any free port) on a thread of its own;
  // the port, or 0 on failure.
  uint16_t Start(uint16_t port = 0);
  void Stop();

  // The server's inner state, shared with its sessions (defined in the .cc).
  struct State;

 private:
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace zego
}  // namespace platform

#endif  // PLATFORM_ZEGO_REGISTRY_SERVER_H_
