// The two threads that run the access queries: the access thread, which finds
// the access address before a login and opens the long link to it, and the
// background refresh of the access lists after repeated connect failures.
// Also the switch to another address after a connect failure.
#ifndef QUILLET_ENGINE_ACCESSWORKER_H_
#define QUILLET_ENGINE_ACCESSWORKER_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace jw_chat {

class AccessQueries;
class AccessTable;
class ChatProfile;
class JWTaskCallBack;
class LoginSession;
class ReportLog;

// A thread its owner starts, asks to stop through its flag and joins.
class WorkerThread {
 public:
  ~WorkerThread() { Join(); }
  const std::atomic<bool>& StopFlag() const { return stop_; }
  void SetStop(bool stop) { stop_ = stop; }
  bool IsRunning() const { return running_.load(); }
  // Starts `body`; a thread left from an earlier start is joined first. The
  // stop flag is left as it is.
  void Start(std::function<void()> body);
  // Starts `body` with the stop flag cleared, unless a started body has not
  // ended yet (then false).
  bool StartIfIdle(std::function<void()> body);
  // Joins the thread; false when there was none. Never joins from the thread
  // itself (a listener or failure path running on it): it then ends on its own.
  bool Join();

 private:
  // With lock_ held.
  void StartLocked(std::function<void()> body);

  std::mutex lock_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> running_{false};
};

class AccessWorker {
 public:
  // The delivery object of the moment (may be null).
  using DeliveryFn = std::function<std::shared_ptr<JWTaskCallBack>()>;

  AccessWorker(AccessQueries& queries,
               AccessTable& access,
               LoginSession& session,
               const ChatProfile& profile,
               ReportLog& reports,
               DeliveryFn delivery);
  ~AccessWorker();

  // Stops the access thread (a running transfer or wait ends within one wait
  // step) and joins it.
  void StopLogin();
  // Lets the queries run again after StopLogin.
  void ClearLoginStop();
  // Starts the access thread: the queries, then the long link to the first
  // normal address; a failure is answered as login answer 100.
  void StartLogin();

  // A connect failure: switches the address (see AccessTable) and points the
  // long link at it; a due refresh starts in the background.
  void ChooseAnotherAccess(bool force);
  void StartRefresh();
  // Stops and joins the refresh, when one was started.
  void StopRefresh();
  // How many background refreshes have run to their end.
  int32_t RefreshCount() const { return refreshes_.load(); }

 private:
  void RunLogin();
  void OnLoginFailed(const std::string& errText);

  AccessQueries& queries_;
  AccessTable& access_;
  LoginSession& session_;
  const ChatProfile& profile_;
  ReportLog& reports_;
  const DeliveryFn delivery_;

  WorkerThread loginThread_;
  WorkerThread refreshThread_;
  std::atomic<int32_t> refreshes_{0};
};

}  // namespace jw_chat

#endif  // QUILLET_ENGINE_ACCESSWORKER_H_
