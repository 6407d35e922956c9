#ifndef SRC_VORLA_EXTENSION_SYSTEM_IPC_OWNED_BLOCK_NAME_H_
#define SRC_VORLA_EXTENSION_SYSTEM_IPC_OWNED_BLOCK_NAME_H_

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace vorla_extension {
namespace ipc {

// Names of shared-memory blocks (large messages and frames). A block is made
// before its peer hears of it, so a child killed in between leaves a block
// whose name the browser never saw. A block name therefore starts with its
// maker's queue id: the first 16 hex digits are the id, the last 16 are
// random, and the name keeps the UUID form that names from the wire must have.

// A fresh block name of the process whose queue is |owner_queue_id|; a plain
// random UUID when the id is negative.
std::string NewOwnedBlockName(int64_t owner_queue_id);

// Whether |name| is a block name made by the process whose queue is
// |owner_queue_id|: a peer may only name its own blocks.
bool IsOwnedBlockName(const std::string& name, int64_t owner_queue_id);

// The shared-memory objects of this user whose names are block names of
// |owner_queue_id|.
std::vector<std::string> ListOwnedBlockNames(int64_t owner_queue_id);

// Removes every block named after |owner_queue_id| (its maker is gone; the
// mappings that still exist stay valid). The number of names removed.
size_t RemoveOwnedBlocks(int64_t owner_queue_id);

// Removes every block whose name carries |owner_pid| (a process that has
// ended). The number of names removed.
size_t RemoveBlocksOfProcess(pid_t owner_pid);

// Removes what dead runs left in shared memory. A block whose name carries
// its owner (the owner's pid is the queue id >> 32) is removed when no live
// process of this user has that pid; any other block name only when no live
// process of this user has the block open or mapped. Existing mappings stay
// valid. False when the folder could not be read or a removal failed.
bool RemoveStaleBlocks();

}  // namespace ipc
}  // namespace vorla_extension

#endif  // SRC_VORLA_EXTENSION_SYSTEM_IPC_OWNED_BLOCK_NAME_H_
