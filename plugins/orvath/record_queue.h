// The calls waiting for the crash-recovery store, in call order, within a
// bound in count and in bytes.
#ifndef PLUGINS_ORVATH_RECORD_QUEUE_H_
#define PLUGINS_ORVATH_RECORD_QUEUE_H_

#include <cstddef>
#include <deque>
#include <string>
#include <utility>

// The store takes each call as it comes, so the queue holds only what came
// while the store was busy with the last ones. A store that stalls must not
// make the page's calls grow the child: the largest recorded call (a
// "PlayFiles" of a long lesson with its backup addresses) is some tens of
// kilobytes, so 8 MiB holds hundreds of them, and 1000 calls far more than a
// page makes while one record is written.
constexpr size_t kMaxQueuedRecordCalls = 1000;
constexpr size_t kMaxQueuedRecordBytes = 8u << 20;

class RecordQueue {
 public:
  using Call = std::pair<std::string, std::string>;  // method, parameters

  // False (and nothing queued) when the call would pass a bound: the store
  // then keeps the calls before it, in order, and none after it is lost
  // silently (the caller logs it).
  bool Push(const std::string& method, const std::string& params);
  // Everything queued, oldest first; the queue is left empty.
  std::deque<Call> TakeAll();
  bool empty() const { return calls_.empty(); }
  void Clear();

 private:
  std::deque<Call> calls_;
  size_t bytes_ = 0;
};

#endif  // PLUGINS_ORVATH_RECORD_QUEUE_H_
