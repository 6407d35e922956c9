// What the parts of the messager share: the datagram envelope and the
// private records of its sockets.
#ifndef SRC_VORLA_EXTENSION_SYSTEM_IPC_IPC_MESSAGER_INTERNAL_H_
#define SRC_VORLA_EXTENSION_SYSTEM_IPC_IPC_MESSAGER_INTERNAL_H_

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <vector>

#include "src/vorla_extension_system/ipc/ipc_messager_impl.h"

namespace vorla_extension {
namespace ipc {

// One priority byte, the frame, and one spare byte so that an oversized
// datagram shows up as truncated.
constexpr size_t kEnvelopeSize = 1;
constexpr size_t kDatagramBufferSize = kEnvelopeSize + kMaxQueueMessageSize + 1;
// Datagrams taken from the socket in one call.
constexpr unsigned kReceiveBatch = 8;

// Room for the sender's credentials and the one descriptor a large message's
// block travels as; a sender that passes more loses the rest to the kernel.
constexpr size_t kControlSize = CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(sizeof(int));

struct IPCMessagerImpl::ReceiveBatch {
  ReceiveBatch() : data(kReceiveBatch * kDatagramBufferSize) {}
  std::vector<uint8_t> data;
  alignas(cmsghdr) char control[kReceiveBatch][kControlSize];
  iovec parts[kReceiveBatch];
  mmsghdr headers[kReceiveBatch];
};

struct IPCMessagerImpl::RemoteQueue {
  explicit RemoteQueue(int descriptor) : fd(descriptor) {}
  ~RemoteQueue() { close(fd); }
  int fd;
};

}  // namespace ipc
}  // namespace vorla_extension

#endif  // SRC_VORLA_EXTENSION_SYSTEM_IPC_IPC_MESSAGER_INTERNAL_H_
