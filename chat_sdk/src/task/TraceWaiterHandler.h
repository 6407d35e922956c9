// The registry of trace waiters: answers whose results arrive as notices
// under a trace id are gathered by a waiter registered here; waiters end on
// their own rule, after 180000 ms, or when the handler is released.
#ifndef QUILLET_TASK_TRACE_WAITER_HANDLER_H_
#define QUILLET_TASK_TRACE_WAITER_HANDLER_H_

#include <cstdint>
#include <memory>
#include <string>

#include "task/TraceCollector.h"

namespace jw_chat {

// The base of the notices handed to waiters.
class TraceWaiterBase {
 public:
  virtual ~TraceWaiterBase() = default;
};

// One waiter. The handler calls it under its mutex, so calls never overlap;
// a waiter posts its result there and never calls back into the handler.
class TraceWaiter {
 public:
  virtual ~TraceWaiter() = default;
  virtual const std::string& GetTraceId() = 0;
  virtual bool IsFinished() = 0;
  virtual int64_t GetStartTime() = 0;
  virtual void OnError(const int32_t& code, const std::string& message) = 0;
  virtual void OnRecv(const std::string& traceId,
                      const std::shared_ptr<TraceWaiterBase>& notice) = 0;
};

// A registered waiter in the collector's table.
class TraceWaiterEntry {
 public:
  explicit TraceWaiterEntry(std::shared_ptr<TraceWaiter> waiter) : waiter_(std::move(waiter)) {}
  int OnNotice(const std::shared_ptr<TraceWaiterBase>& notice) {
    waiter_->OnRecv(waiter_->GetTraceId(), notice);
    return 0;
  }
  bool IsComplete() const { return waiter_->IsFinished(); }
  void OnFail(const int32_t& code, const std::string& text) { waiter_->OnError(code, text); }
  int64_t GetStartTime() const { return waiter_->GetStartTime(); }

 private:
  std::shared_ptr<TraceWaiter> waiter_;
};

class TraceWaiterHandler : public TraceCollector<TraceWaiterEntry> {
 public:
  TraceWaiterHandler();
  static std::shared_ptr<TraceWaiterHandler> GetInstance();
  static void ReleaseInstance();

  // 0 when registered; -1 with "has find traceId: %_" when the id is taken.
  int32_t NewTraceWaiter(const std::string& traceId, const std::shared_ptr<TraceWaiter>& waiter);
  // 0 when a waiter took the notice; -1 with "can not find traceId: %_".
  int32_t OnRecv(const std::string& traceId, const std::shared_ptr<TraceWaiterBase>& notice);
};

}  // namespace jw_chat

#endif  // QUILLET_TASK_TRACE_WAITER_HANDLER_H_
