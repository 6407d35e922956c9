// The address of a socket in Linux's abstract namespace (no file: the first
// byte of the path is NUL), which the messager's channels use. A name longer
// than the address holds is cut to fit.
#ifndef SRC_VORLA_EXTENSION_SYSTEM_IPC_ABSTRACT_SOCKET_ADDRESS_H_
#define SRC_VORLA_EXTENSION_SYSTEM_IPC_ABSTRACT_SOCKET_ADDRESS_H_

#include <stddef.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <string>

namespace vorla_extension {
namespace ipc {

inline socklen_t AbstractSocketAddress(const std::string& name, sockaddr_un* address) {
  memset(address, 0, sizeof(*address));
  address->sun_family = AF_UNIX;
  const size_t length = std::min(name.size(), sizeof(address->sun_path) - 1);
  memcpy(address->sun_path + 1, name.data(), length);
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
}

}  // namespace ipc
}  // namespace vorla_extension

#endif  // SRC_VORLA_EXTENSION_SYSTEM_IPC_ABSTRACT_SOCKET_ADDRESS_H_
