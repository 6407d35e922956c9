#ifndef PLATFORM_OS_SEALED_BLOCK_H_
#define PLATFORM_OS_SEALED_BLOCK_H_

#include <stddef.h>

#include <functional>

namespace platform {
namespace os {

// Blocks of anonymous shared memory that another process made and handed over
// as a descriptor. The maker of a block can resize it at any time unless it is
// sealed against shrinking: a view of a block that its maker cuts short ends
// in a SIGBUS at the first page past the new end. So a reader takes only a
// block that is plain shared memory, sealed against shrinking, and at least
// as large as what it reads.

// Whether |fd| is such a block of at least |bytes| bytes.
bool IsSealedBlock(int fd, size_t bytes);

// Hands the first |bytes| bytes of the block |fd| to |take| as one view, for
// the length of the call; false, without calling it, for a descriptor that
// IsSealedBlock refuses or that cannot be mapped. Views of recent blocks are
// kept for the next read of the same block (see the .cc): |take| must not
// keep the pointer.
bool ReadSealedBlock(int fd, size_t bytes, const std::function<void(const void* view)>& take);

}  // namespace os
}  // namespace platform

#endif  // PLATFORM_OS_SEALED_BLOCK_H_
