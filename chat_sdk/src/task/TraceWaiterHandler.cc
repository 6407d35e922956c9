/*
 * Binds the generic collector to waiters through one process-wide slot, and logs an id that is
 * already pending or that no waiter holds.
 */
#include "task/TraceWaiterHandler.h"

#include "longlink/kit_log.h"
#include "task/ShownText.h"

namespace jw_chat {
namespace {

CollectorSlot<TraceWaiterHandler>& Slot() {
  static CollectorSlot<TraceWaiterHandler> slot;
  return slot;
}

}  // namespace

TraceWaiterHandler::TraceWaiterHandler()
    : TraceCollector(180000, 2, "get history notice timeout") {}

std::shared_ptr<TraceWaiterHandler> TraceWaiterHandler::GetInstance() {
  return Slot().Get();
}

void TraceWaiterHandler::ReleaseInstance() {
  Slot().Release();
}

int32_t TraceWaiterHandler::NewTraceWaiter(const std::string& traceId,
                                           const std::shared_ptr<TraceWaiter>& waiter) {
  // On a stopped handler this still gives 0, after the waiter's OnError has run.
  const int result = NewTrace(traceId, TraceWaiterEntry(waiter));
  if (result != 0)
    ZLOG_ERROR("has find traceId: %_", ShownText(traceId));
  return result;
}

int32_t TraceWaiterHandler::OnRecv(const std::string& traceId,
                                   const std::shared_ptr<TraceWaiterBase>& notice) {
  // The qualified name is needed: a plain OnRecv would find this method again and recurse without
  // end.
  const int result = TraceCollector::OnRecv(traceId, notice);
  if (result != 0)
    ZLOG_ERROR("can not find traceId: %_", ShownText(traceId));
  return result;
}

}  // namespace jw_chat
