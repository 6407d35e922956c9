// The machinery shared by the collectors of answers that arrive as notices
// under a trace id: a table of pending traces under one mutex, one thread that
// runs only while something is pending and ends traces past their time limit,
// and a stop that ends every pending trace once.
//
// A trace type provides OnNotice(notice) -> int, IsComplete(), OnFail(code,
// text) and GetStartTime(). Its operations run under the collector's mutex and
// may post callback items there.
#ifndef QUILLET_TASK_TRACE_COLLECTOR_H_
#define QUILLET_TASK_TRACE_COLLECTOR_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "ChatUtils.h"

namespace jw_chat {

constexpr int32_t kTraceTerminatedCode = 100;
constexpr char kTraceTerminatedText[] = "sdk termination";
// A trace whose notices bring more than its request asked for, or more bytes
// than a collector keeps for one answer, ends at once with this result
// (CodeErrUnknown: the server broke its side of the request) and what it had
// gathered is freed.
constexpr int32_t kTraceOverLimitCode = 100;
constexpr char kTraceOverLimitText[] = "notices over limit";

template <typename Trace>
class TraceCollector {
 public:
  TraceCollector(int64_t limitMs, int32_t timeoutCode, std::string timeoutText)
      : limitMs_(limitMs), timeoutCode_(timeoutCode), timeoutText_(std::move(timeoutText)) {}
  virtual ~TraceCollector() { Stop(); }
  TraceCollector(const TraceCollector&) = delete;
  TraceCollector& operator=(const TraceCollector&) = delete;

  // 0 when the trace is registered (or, on a stopped collector, ended at once
  // with the termination result); -1 when `traceId` is pending already, which
  // leaves the pending trace alone.
  int NewTrace(const std::string& traceId, Trace trace) {
    std::lock_guard<std::mutex> guard(lock_);
    if (stop_) {
      trace.OnFail(kTraceTerminatedCode, kTraceTerminatedText);
      return 0;
    }
    if (traces_.count(traceId))
      return -1;
    traces_.emplace(traceId, std::move(trace));
    // A thread that decided to end has left the mutex for good, so joining it
    // here cannot wait on this lock.
    if (!running_) {
      if (thread_.joinable())
        thread_.join();
      running_ = true;
      thread_ = std::thread([this] { TimeoutLoop(); });
    }
    return 0;
  }

  // Hands a notice to its pending trace: 0 when there was one, else -1. A
  // trace the notice completes leaves the table. A notice passed as an rvalue
  // may be moved from, so what it carries is kept without a copy.
  template <typename Notice>
  int OnRecv(const std::string& traceId, Notice&& notice) {
    std::lock_guard<std::mutex> guard(lock_);
    if (stop_)
      return -1;
    auto it = traces_.find(traceId);
    if (it == traces_.end())
      return -1;
    it->second.OnNotice(std::forward<Notice>(notice));
    if (it->second.IsComplete())
      traces_.erase(it);
    return 0;
  }

  // Ends every pending trace once with the termination result, wakes the
  // thread and joins it. Later registrations end at once; later notices are
  // dropped.
  void Stop() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      stop_ = true;
      for (auto& entry : traces_)
        entry.second.OnFail(kTraceTerminatedCode, kTraceTerminatedText);
      traces_.clear();
      wake_.notify_all();
    }
    // Only NewTrace replaces the thread, and never after the stop.
    if (thread_.joinable())
      thread_.join();
  }

  size_t PendingCount() {
    std::lock_guard<std::mutex> guard(lock_);
    return traces_.size();
  }

  bool IsLoopRunning() {
    std::lock_guard<std::mutex> guard(lock_);
    return running_;
  }

  // One cycle's pass now, as the thread makes it every 100 ms; the benchmarks
  // time it without waiting for the thread.
  void Sweep() {
    std::lock_guard<std::mutex> guard(lock_);
    SweepLocked();
  }

 private:
  void TimeoutLoop() {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
      wake_.wait_for(guard, std::chrono::milliseconds(100));
      if (traces_.empty() || stop_) {
        running_ = false;
        return;
      }
      SweepLocked();
    }
  }

  // One pass in key order: each trace past its limit (or started in the
  // future: the clock went back) ends once.
  void SweepLocked() {
    for (auto it = traces_.begin(); it != traces_.end();) {
      const int64_t now = static_cast<int64_t>(GetCurrentTimeMs());
      const int64_t start = it->second.GetStartTime();
      if (start > now || now - start > limitMs_) {
        it->second.OnFail(timeoutCode_, timeoutText_);
        it = traces_.erase(it);
      } else {
        ++it;
      }
    }
  }

  const int64_t limitMs_;
  const int32_t timeoutCode_;
  const std::string timeoutText_;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::condition_variable wake_;
  std::map<std::string, Trace> traces_;
  bool running_ = false;
  std::thread thread_;
};

// The process-wide collector of type T behind GetInstance and ReleaseInstance:
// callers hold a shared reference, so a release never destroys a collector
// under a running call; the released one is stopped before release returns.
template <typename T>
class CollectorSlot {
 public:
  std::shared_ptr<T> Get() {
    std::lock_guard<std::mutex> guard(lock_);
    if (!instance_)
      instance_ = std::make_shared<T>();
    return instance_;
  }
  void Release() {
    std::shared_ptr<T> released;
    {
      std::lock_guard<std::mutex> guard(lock_);
      released.swap(instance_);
    }
    if (released)
      released->Stop();
  }

 private:
  std::mutex lock_;
  std::shared_ptr<T> instance_;
};

}  // namespace jw_chat

#endif  // QUILLET_TASK_TRACE_COLLECTOR_H_
