#ifndef QUILLET_TASK_LOG_HANDLE_H_
#define QUILLET_TASK_LOG_HANDLE_H_

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "BlockingQueue.h"
#include "task/LogReport.h"

namespace Json {
class Value;
}

namespace jw_chat {

class ReportRecorder;

// The network kind code of report records: 5 with a network present, -1 with none.
int GetNetType();

// The report log queue: records composed at once and queued for upload, and
// one-line messages gathered for batching.
class LogHandle {
 public:
  static constexpr int32_t kQueueCapacity = 500;
  static constexpr int32_t kDefaultBatchCount = 50;
  static constexpr int32_t kDefaultMessageLimit = 500;

  LogHandle();
  ~LogHandle();
  LogHandle(const LogHandle&) = delete;
  LogHandle& operator=(const LogHandle&) = delete;

  void Start();
  void Stop();
  bool IsRunning() const { return running_; }

  // Takes "accu_log_buf_size", "accu_log_count" and "instant_log_buf_size"
  // from the process-wide settings; a value of zero or less falls back to its
  // default.
  void ApplyConfig();
  void ApplyConfig(int64_t accuLogBufSize, int64_t accuLogCount, int64_t instantLogBufSize);

  // Composes the record into report.body (compact JSON, sorted keys, one line)
  // and report.kind, then queues a copy. Returns 0.
  int MakeLogRecord(LogReport& report, Json::Value& privateData, int kind);
  void QueueRecord(const LogReport& report);
  void PushMsg(const std::string& text);

  // Test seam: `recorder` gets a copy of every message and composed record
  // from now on; null removes it. The caller keeps it alive while installed.
  void SetRecorderForTesting(ReportRecorder* recorder);

  // Readers for the upload side and the tests.
  int32_t QueuedRecordCount() const { return queue_.Size(); }
  LogReport* TakeRecord();
  std::deque<std::string> CopyMessages();
  int32_t BatchCount() const { return batchCount_; }
  int32_t MessageLimit() const { return messageLimit_; }
  int32_t QueueCapacity() const { return queue_.capacity; }

 private:
  std::atomic<bool> running_{false};
  std::mutex recorderLock_;
  ReportRecorder* recorder_ = nullptr;
  BlockingQueue<LogReport*> queue_;
  std::mutex messageLock_;
  std::deque<std::string> messages_;
  std::atomic<int32_t> batchCount_{kDefaultBatchCount};
  std::atomic<int32_t> messageLimit_{kDefaultMessageLimit};
};

}  // namespace jw_chat

#endif  // QUILLET_TASK_LOG_HANDLE_H_
