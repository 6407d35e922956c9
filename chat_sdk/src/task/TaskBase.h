#ifndef QUILLET_TASK_TASK_BASE_H_
#define QUILLET_TASK_TASK_BASE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "longlink/auto_buffer.h"
#include "longlink/kit_log.h"
#include "tars/tars_struct.h"

namespace jw_chat {

// The common virtual base of every task: the shared-ownership anchor.
class TaskBase : public std::enable_shared_from_this<TaskBase> {
 public:
  TaskBase() = default;
  virtual ~TaskBase() = default;
};

// Encodes `value` into `out` (appending). False, with an "exception: %s"
// line, when the encoding fails.
template <typename T>
bool Tars2Buf(const T& value, base_chat::AutoBuffer& out) {
  std::string bytes;
  std::string error;
  if (platform::tars::Encode(value, &bytes, &error) != 0) {
    ZLOG_ERROR("exception: %s", error);
    return false;
  }
  out.Append(bytes);
  return true;
}

// Decodes `in` into `value`: 0 on success; -1 for an empty buffer (no line)
// or an undecodable one ("exception: %s"), with `value` unchanged. A body
// whose lists would allocate more than `maxBudget` is undecodable.
template <typename T>
int Buf2Tars(T& value, const base_chat::AutoBuffer& in, size_t maxBudget = SIZE_MAX) {
  if (in.Empty())
    return -1;
  std::string error;
  if (platform::tars::Decode(in.Data(), in.Length(), &value, &error, maxBudget) != 0) {
    ZLOG_ERROR("exception: %s", error);
    return -1;
  }
  return 0;
}

// The display form for log lines; secret fields show as "<redacted N bytes>".
template <typename T>
std::string Tars2String(const T& value) {
  return platform::tars::Display(value);
}

}  // namespace jw_chat

#endif  // QUILLET_TASK_TASK_BASE_H_
