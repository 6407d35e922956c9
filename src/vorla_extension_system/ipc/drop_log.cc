/*
 * Counts dropped messages atomically and logs only some of them.
 */
#include "src/vorla_extension_system/ipc/drop_log.h"

#include "src/logging/logging.h"

namespace vorla_extension {
namespace ipc {

void DropLog::Note(int64_t source_queue_id, int32_t message_id) {
  const uint64_t count = count_.fetch_add(1) + 1;
  // Only a power of two passes: 4 & 3 is 0, but 6 & 5 is 4.
  if ((count & (count - 1)) != 0)
    return;
  LOG(WARNING) << where_ << " dropped message " << message_id << " from queue "
               << source_queue_id << ": " << what_ << " (" << count << " so far)";
}

}  // namespace ipc
}  // namespace vorla_extension
