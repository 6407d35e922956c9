// The fuzz target of what an extension child sends the browser: one queue
// message as it arrives, then its body as the browser's hosts read it.
#ifndef SRC_VORLA_EXTENSION_SYSTEM_IPC_FUZZ_IPC_MESSAGE_FUZZ_TARGET_H_
#define SRC_VORLA_EXTENSION_SYSTEM_IPC_FUZZ_IPC_MESSAGE_FUZZ_TARGET_H_

#include <cstddef>
#include <cstdint>

namespace vorla_extension {
namespace ipc {
namespace fuzz {

// The input is one received queue frame (header and inline payload). A frame
// that parses has its body read as the type its id names; a body that reads
// must build and read again.
int FuzzIpcMessage(const uint8_t* data, size_t size);

}  // namespace fuzz
}  // namespace ipc
}  // namespace vorla_extension

#endif  // SRC_VORLA_EXTENSION_SYSTEM_IPC_FUZZ_IPC_MESSAGE_FUZZ_TARGET_H_
