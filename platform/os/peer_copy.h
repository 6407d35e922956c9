#ifndef PLATFORM_OS_PEER_COPY_H_
#define PLATFORM_OS_PEER_COPY_H_

#include <stddef.h>

namespace platform {
namespace os {

// Copies |bytes| bytes into shared memory that another process reads next,
// on another CPU. A copy that fits in this CPU's second-level cache is an
// ordinary one: the reader takes the lines from this CPU's cache, faster than
// from memory (a 1 MiB payload's round trip between two processes took a
// quarter less time than with the lines sent to memory). A larger copy goes
// around the caches, which it would only flush. Done when it returns: the
// stores are visible before whatever announces the block to the reader.
void CopyForPeer(void* to, const void* from, size_t bytes);

// The size from which CopyForPeer goes around the caches.
size_t StreamingCopyThreshold();

}  // namespace os
}  // namespace platform

#endif  // PLATFORM_OS_PEER_COPY_H_
