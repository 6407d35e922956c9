#ifndef QUILLET_TASK_LOG_HANDLE_H_
#define QUILLET_TASK_LOG_HANDLE_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "BlockingQueue.h"
#include "task/LogReport.h"

namespace Json {
class Value;
}

namespace jw_chat {

class CURLHandle;
class CURLMHandle;
class ReportRecorder;
struct JWServerInfo;

// The text stored values are compared by: numbers as a stream writes them,
// strings as they are, true "1", false "0", anything else "".
std::string JsonToText(const Json::Value& value);

// The network kind code of report records: 5 with a network present, -1 with none.
int GetNetType();

// The report log: records composed at once and queued for the upload thread
// "::LogHandle", and one-line messages that the thread "::popMsg" packs into
// batch records. Uploads go to the log server's host name, then to its backup
// address; what fails both is kept in three files under the engine's work
// folder and sent again after the next upload that reaches the host name.
class LogHandle {
 public:
  static constexpr int32_t kQueueCapacity = 500;
  static constexpr int32_t kDefaultBatchCount = 50;
  static constexpr int32_t kDefaultMessageLimit = 500;
  static constexpr int32_t kBatchRecordKind = 622;
  // The most bytes of records the queue holds for upload. Ordinary records of
  // fifty report lines are some tens of kilobytes, so the queue's count is
  // reached first; but a line may show a peer's texts up to kMaxShownBytes
  // each, which makes a record of megabytes, and the log service may hold its
  // answers for as long as it likes. Past it the oldest records go, as past
  // the count.
  static constexpr size_t kMaxQueuedRecordBytes = 16u << 20;
  // The failed-records file is dropped once it grows past this many bytes.
  static constexpr int64_t kFailLogLimit = 10240;

  // Timings; the defaults are the shipped values, tests shorten them. The
  // batch loop looks at the message list every poll step and sends what
  // gathered (or a keep-alive record) once a period has passed on the chat
  // clock.
  static std::atomic<int64_t> batchPollMs;       // 100
  static std::atomic<int64_t> keepAlivePeriodMs;  // 15000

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

  // Uploads one record text: host name first, then the backup address with a
  // Host header; stores it when both fail and the engine has a work folder.
  int PostLogData(const std::string& body, const LogReport& report);
  std::string GetHostUrl();
  std::string GetAddrsUrl(std::string& hostName);

  // The stored report files (all on the upload thread).
  int saveLogFile(const LogReport& report);
  void uploadStoredLogs();
  int PostLogErrData(const std::string& body, std::string filePath);
  bool uploadFailLog(std::string& line);
  void uploadFailLogFile(std::string& failedRecordsPath, std::string& offsetPath);
  static int ReadOffset(const std::string& path);
  static void WriteOffset(const std::string& path, int offset);
  // The three paths under the engine's work folder; empty without one.
  static std::string SummaryPath();
  static std::string FailLogPath();
  static std::string OffsetPath();

  // Test seam: `recorder` gets a copy of every message and composed record
  // from now on; null removes it. The caller keeps it alive while installed.
  void SetRecorderForTesting(ReportRecorder* recorder);

  // Test seam: how many batch passes ran, so that a test can see that a pass
  // sent nothing.
  int64_t BatchPassCountForTesting() const { return batchPasses_.load(); }

  // Readers for the upload side and the tests.
  int32_t QueuedRecordCount() const { return queue_.Size(); }
  size_t QueuedRecordBytes() const { return queue_.Weight(); }
  LogReport* TakeRecord();
  std::deque<std::string> CopyMessages();
  int32_t BatchCount() const { return batchCount_; }
  int32_t MessageLimit() const { return messageLimit_; }
  int32_t QueueCapacity() const { return queue_.capacity; }

 private:
  void UploadLoop();
  void BatchLoop();
  void BatchPass();
  // POSTs `body` to `url` (with `hostName` as Host when not empty) through
  // the handles; the StartPOST result, the answer in `response`.
  int Post(const std::string& url,
           const std::string& hostName,
           const std::string& body,
           std::string& response);
  // Posts to the host URL and, on a failure other than a stop, to the backup
  // URL; true when either answered 2xx. `stopped` tells a stop apart.
  bool PostToEither(const std::string& body, bool& stopped);

  std::atomic<bool> running_{false};
  std::thread uploadThread_;
  std::thread batchThread_;
  std::unique_ptr<CURLMHandle> multi_;
  std::unique_ptr<CURLHandle> easy_;
  // Wakes the batch loop before its poll step ends: a stop, a full batch or
  // a move of the chat clock.
  std::mutex wakeLock_;
  std::condition_variable wake_;
  bool wakeRequested_ = false;
  std::atomic<int64_t> batchPasses_{0};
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
