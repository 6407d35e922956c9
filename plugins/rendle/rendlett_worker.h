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

// What the library gives back with each result: one per started evaluation.
struct NotifyContext {
  RequestPtr request;
  ResultSink* sink = nullptr;
  WaitableFlag* result_event = nullptr;  // the buffer path's, else null
  CRendlettWorkerAL* owner = nullptr;    // frees the contexts made before this one
};

void OnVoiceNotify(void* context, const char* text, int length);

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
  // From a result delivered with |context|: the library delivers no result with a context set
  // before it any more, so those are freed.
  void ReleaseContextsBefore(const NotifyContext* context);

 private:
  void RunBufferRequest(RequestPtr request);
  NotifyContext* NewNotifyContext(RequestPtr request, WaitableFlag* result_event);
  void LogLibraryError(const std::string& where, int result);

  ResultSink* sink_ = nullptr;
  WorkerConfig config_;
  std::atomic<int> session_id_{-1};
  std::unique_ptr<util::OrderedWorker> thread_;
  WaitableFlag idle_event_{true};
  WaitableFlag result_event_{false};
  // The contexts handed to the library, oldest first: from the first one a result was
  // delivered with (or, before any, the first made) to the latest; all are freed once the
  // session is deleted.
  std::mutex contexts_mutex_;
  std::vector<std::unique_ptr<NotifyContext>> contexts_;
};

}  // namespace rendle

#endif  // PLUGINS_RENDLE_RENDLETT_WORKER_H_
