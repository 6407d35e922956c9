/*
 * Keeps bytes_ in step with calls_, so a refused call leaves both untouched.
 */
#include "plugins/orvath/record_queue.h"

bool RecordQueue::Push(const std::string& method, const std::string& params) {
  const size_t size = method.size() + params.size();
  // bytes_ never passes the bound, so this subtraction cannot wrap.
  if (calls_.size() >= kMaxQueuedRecordCalls || size > kMaxQueuedRecordBytes - bytes_)
    return false;
  calls_.emplace_back(method, params);
  bytes_ += size;
  return true;
}

std::deque<RecordQueue::Call> RecordQueue::TakeAll() {
  std::deque<Call> taken;
  taken.swap(calls_);
  bytes_ = 0;
  return taken;
}

void RecordQueue::Clear() {
  calls_.clear();
  bytes_ = 0;
}
