#ifndef SRC_VORLA_EXTENSION_SYSTEM_IPC_DROP_LOG_H_
#define SRC_VORLA_EXTENSION_SYSTEM_IPC_DROP_LOG_H_

#include <stdint.h>

#include <atomic>

namespace vorla_extension {
namespace ipc {

// Counts the messages of one kind that a peer made a channel drop, and logs
// the first and then each time the count doubles: a peer that repeats a
// refused message costs a few dozen log lines at most, never the log itself.
class DropLog {
 public:
  // |where| is the log line's tag, |what| says why the message is dropped.
  DropLog(const char* where, const char* what) : where_(where), what_(what) {}
  DropLog(const DropLog&) = delete;
  DropLog& operator=(const DropLog&) = delete;

  void Note(int64_t source_queue_id, int32_t message_id);
  uint64_t count() const { return count_.load(); }

 private:
  const char* const where_;
  const char* const what_;
  std::atomic<uint64_t> count_{0};
};

}  // namespace ipc
}  // namespace vorla_extension

#endif  // SRC_VORLA_EXTENSION_SYSTEM_IPC_DROP_LOG_H_
