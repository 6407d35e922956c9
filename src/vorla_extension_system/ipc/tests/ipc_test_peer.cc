// A second process for the messager tests. It starts its own messager, opens
// the test's queue and then, by mode:
//   sizes <queue> <channel> <size>...  one message per payload size, then
//                                      waits for the release of every block
//   storm <queue> <channel>            sends without pause until killed
//   ticks <queue> <channel>            one message every 5 ms until killed
//   echo <queue> <channel> [<floor>]   answers every message with its payload
//                                      (blocks released) until killed; with
//                                      <floor>, the main thread also
//                                      echoes every datagram that the bare
//                                      socket bound as <floor> sends to the
//                                      socket it binds as <floor>.echo
// The payload byte i is (i * 7 + size) & 0xff, so the test can check it.
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include "src/vorla_extension_system/ipc/abstract_socket_address.h"
#include "src/vorla_extension_system/ipc/ipc_messager_impl.h"

using vorla_extension::ipc::IPCMessage;
using vorla_extension::ipc::IPCMessagerImpl;

namespace {

std::string Pattern(size_t size) {
  std::string payload(size, '\0');
  for (size_t i = 0; i < size; ++i)
    payload[i] = static_cast<char>((i * 7 + size) & 0xff);
  return payload;
}

// The messager's floor in a benchmark: bare datagrams echoed by a thread that
// waits in the kernel, as the messager's receive thread does. -1 when the
// socket cannot be set up.
int OpenFloorSocket(const std::string& floor) {
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return -1;
  sockaddr_un own;
  sockaddr_un peer;
  const socklen_t own_length = vorla_extension::ipc::AbstractSocketAddress(floor + ".echo", &own);
  const socklen_t peer_length = vorla_extension::ipc::AbstractSocketAddress(floor, &peer);
  if (bind(fd, reinterpret_cast<sockaddr*>(&own), own_length) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&peer), peer_length) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void EchoFloor(int fd) {
  char buffer[16 * 1024];
  for (;;) {
    const ssize_t received = recv(fd, buffer, sizeof(buffer), 0);
    if (received >= 0) {
      const ssize_t sent = send(fd, buffer, static_cast<size_t>(received), 0);
      (void)sent;  // the benchmark sees a lost answer as a failed volley
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4)
    return 2;
  const std::string mode = argv[1];
  const int64_t queue = strtoll(argv[2], nullptr, 10);
  const int32_t channel = static_cast<int32_t>(strtol(argv[3], nullptr, 10));

  IPCMessagerImpl messager;
  if (!messager.Start(nullptr))
    return 3;
  const bool echo = mode == "echo";
  messager.AddListener([&messager, echo, queue, channel](const IPCMessage& message) {
    if (message.message_id == 2017) {
      messager.ReleaseLargeMessage(message.payload, message.source_queue_id);
    } else if (echo) {
      IPCMessage answer = message;
      if (message.large_size != 0)
        IPCMessagerImpl::ReadLargeMessage(message, &answer.payload);
      answer.large_size = 0;
      messager.SendAsyncMessage(messager.GetMessageQueueId(), 1, queue, channel,
                                std::move(answer));
      // The answer goes first: the release is not what the other side waits for.
      if (message.large_size != 0) {
        IPCMessage release;
        release.message_class = 1000;
        release.message_id = 2017;
        release.payload = message.payload;
        messager.SendAsyncMessage(messager.GetMessageQueueId(), 1, queue, channel,
                                  std::move(release));
      }
    }
    return true;
  });
  messager.OpenRemoteMessageQueue(queue);
  const int64_t own = messager.GetMessageQueueId();
  if (echo) {
    const int floor = argc > 4 ? OpenFloorSocket(argv[4]) : -1;
    if (argc > 4 && floor < 0)
      return 6;
    IPCMessage hello;
    hello.message_class = 1000;
    hello.message_id = 2001;
    messager.SendAsyncMessage(own, 1, queue, channel, hello);
    if (floor >= 0)
      EchoFloor(floor);  // until killed
    for (;;)
      pause();
  }

  IPCMessage message;
  message.message_class = 1001;
  message.message_id = 2010;
  if (mode == "sizes") {
    for (int i = 4; i < argc; ++i) {
      message.payload = Pattern(strtoul(argv[i], nullptr, 10));
      if (!messager.SendAsyncMessage(own, 1, queue, channel, message))
        return 4;
    }
    for (int waited = 0; !messager.LargeBlockNames().empty(); waited += 10) {
      if (waited > 10000)
        return 5;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
  }
  message.payload = Pattern(100);
  const bool pause = mode == "ticks";
  for (;;) {
    messager.SendAsyncMessage(own, 1, queue, channel, message);
    if (pause)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}
