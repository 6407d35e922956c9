// A worker owns one voice library session and carries out, for the engine,
// the start and the stop of a recorded evaluation, and the buffer path (an
// evaluation of audio already recorded) on its own thread.
#ifndef PLUGINS_RENDLE_RENDLETT_WORKER_H_
#define PLUGINS_RENDLE_RENDLETT_WORKER_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plugins/rendle/rendle_request.h"
#include "src/util/ordered_worker.h"

namespace rendle {

// Where a worker sends what the library reports: the engine.
class ResultSink {
 public:
  virtual ~ResultSink() = default;
  // Hands a scored result to the engine's message thread; false when refused
  // (the engine is closing).
  virtual bool PostResult(int score, RequestPtr request, const std::string& text) = 0;
  virtual void Log(int level, const std::string& text) = 0;
};

// What a worker's session is made with.
struct WorkerConfig {
  bool cloud = true;
  std::string app_key;
  std::string secret_key;
  std::string service_url;
  std::string log_path;
  std::string program_folder;
  int64_t result_wait_ms = 30000;
};

// The buffer path's two events: the worker's turn and the result.
class WaitableFlag {
 public:
  explicit WaitableFlag(bool set) : set_(set) {}
  void Set();
  // Waits until set (and clears it), until |timeout_ms| passes or until
  // Cancel; true only when it was set.
  bool WaitAndClear(int64_t timeout_ms);
  void Cancel();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool set_;
  bool cancelled_ = false;
};

class CRendlettWorkerAL;

// What a result of the library is given to: one per started evaluation. The library is handed
// only its number (never its address), looked up when a result comes, so a result that comes
// after its context was freed finds nothing and is dropped.
struct NotifyContext {
  RequestPtr request;
  ResultSink* sink = nullptr;
  WaitableFlag* result_event = nullptr;  // the buffer path's, else null
  CRendlettWorkerAL* owner = nullptr;
  uint64_t number = 0;                   // grows with every context made
};

// A worker keeps at most this many notify contexts: the library answers the recording in
// progress and, after a start replaced it, the results it had already queued; a page that
// starts recordings the library never answers would otherwise grow the worker without end.
// Past it the oldest context is freed (a late result for it is dropped with a log line).
constexpr size_t kMaxNotifyContexts = 8;

void OnVoiceNotify(void* context, const char* text, int length);
// The library's handle of a context made outside a worker (no owner, so no result frees it),
// for measuring OnVoiceNotify on its own; ForgetNotifyContext frees it.
void* RegisterNotifyContext(std::shared_ptr<NotifyContext> context);
void ForgetNotifyContext(void* handle);

class IRendlettWorker {
 public:
  virtual ~IRendlettWorker() = default;
  virtual void Init(ResultSink* sink, const WorkerConfig& config) = 0;
  // Ends a bounded wait at once, stops the thread taking work and deletes the
  // session; no library callback of this worker runs after it returns.
  virtual void Uninit() = 0;
  // The buffer path: evaluates the request's audio on the worker's thread.
  virtual void PostRequest(RequestPtr request) = 0;
  virtual int StartRecord(RequestPtr request) = 0;
  virtual int StopRecord(RequestPtr request) = 0;
  // Joins the worker's thread (after Uninit).
  virtual void Join() = 0;
};

class CRendlettWorkerAL : public IRendlettWorker {
 public:
  CRendlettWorkerAL();
  ~CRendlettWorkerAL() override;

  void Init(ResultSink* sink, const WorkerConfig& config) override;
  void Uninit() override;
  void PostRequest(RequestPtr request) override;
  int StartRecord(RequestPtr request) override;
  int StopRecord(RequestPtr request) override;
  void Join() override;

  int session_id() const { return session_id_.load(); }
  // The notify contexts the worker still holds.
  size_t context_count();
  // From a result delivered with context |number|: the library delivers no result with a
  // context set before it any more, so those are freed, and |number| itself too once its
  // recording ended (a final score or an error).
  void ReleaseContexts(uint64_t number, bool ended);

 private:
  void RunBufferRequest(RequestPtr request);
  // The number to hand the library as the notify context.
  uint64_t NewNotifyContext(RequestPtr request, WaitableFlag* result_event);
  void LogLibraryError(const std::string& where, int result);

  ResultSink* sink_ = nullptr;
  WorkerConfig config_;
  std::atomic<int> session_id_{-1};
  std::unique_ptr<util::OrderedWorker> thread_;
  WaitableFlag idle_event_{true};
  WaitableFlag result_event_{false};

};

}  // namespace rendle

#endif  // PLUGINS_RENDLE_RENDLETT_WORKER_H_
