#ifndef PLATFORM_OS_PEER_COPY_H_
#define PLATFORM_OS_PEER_COPY_H_

#include <stddef.h>

namespace platform {
namespace os {

// Copies |bytes| bytes into shared memory that another process reads next,
// on another CPU. A large copy goes around this CPU's caches: the lines of a
// reused block sit in the reader's cache from its last read, and ordinary
// stores would first fetch each of them from there; nothing here reads them
// again. Done when it returns: the stores are visible before whatever
// announces the block to the reader.
void CopyForPeer(void* to, const void* from, size_t bytes);

}  // namespace os
}  // namespace platform

#endif  // PLATFORM_OS_PEER_COPY_H_
