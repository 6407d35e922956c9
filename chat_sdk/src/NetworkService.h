#ifndef QUILLET_NETWORK_SERVICE_H_
#define QUILLET_NETWORK_SERVICE_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "longlink/auto_buffer.h"
#include "task/LogHandle.h"

namespace jw_chat {

class CGITask;
class JWEncry;
class PushObserver;

// The bridge between the engine and the long-link kit: the running tasks, the
// body cipher, the push routing and the kit's controls.
//
// Lock order: the engine's task lock may be held when StartTask takes the
// table lock; every other lock here is a leaf, and no task or observer is
// called while one is held. On an idle link the kit writes the frame on the
// thread that starts the task, so Req2Buf (the task's own lock, the table
// lock, the cipher) may run under the engine's task lock: no Req2Buf takes
// it or starts a task.
class NetworkService {
 public:
  // The process-wide service; destroyed at exit or unload, when it joins the
  // "stop_event" thread and the kit's I/O thread.
  static NetworkService* GetInstance();

  NetworkService(const NetworkService&) = delete;
  NetworkService& operator=(const NetworkService&) = delete;

  // Enters the task and starts its kit task; the task id (0 for a null task).
  int StartTask(std::shared_ptr<CGITask> task);

  // Kit callbacks, reached through StnCallBack.
  bool Req2Buf(uint32_t taskId, void* userContext, base_chat::AutoBuffer& out,
               base_chat::AutoBuffer& extend, int& errorCode, const int channelSelect);
  int Buf2Resp(uint32_t taskId, void* userContext, const base_chat::AutoBuffer& in,
               const base_chat::AutoBuffer& extend, int& errorCode, const int channelSelect);
  int OnTaskEnd(uint32_t taskId, void* userContext, int errorType, int errorCode);
  void OnPush(uint64_t channelId, uint32_t cmdId, uint32_t taskId,
              const base_chat::AutoBuffer& body, const base_chat::AutoBuffer& extend);

  bool IsPushCmd(uint32_t cmdId);
  void AddPushCmd(uint32_t cmdId, PushObserver* handler);
  // Also hands it the commands the replaced observer was added for.
  void SetPushObserver(PushObserver* observer);

  // Type 1 installs AES-128-ECB under the key; any other type leaves bodies
  // plain. False (and no cipher) for type 1 with a key shorter than 16 bytes.
  bool SetEncry(int cipherType, std::vector<uint8_t> key);
  void ClearEncry();
  // Test seam: installs any cipher, e.g. one that fails.
  void InstallEncryForTesting(std::unique_ptr<JWEncry> encry);
  bool HasEncry();
  // Run the body cipher; without one, copy. 0 on success.
  int Encrypt(base_chat::AutoBuffer& out, const base_chat::AutoBuffer& in);
  int Decrypt(base_chat::AutoBuffer& out, const base_chat::AutoBuffer& in);

  // Waits for a running "stop_event" reset, then creates the kit.
  void InitNetwork();
  void ResetNetwork();
  // Resets the kit on the "stop_event" thread unless a reset is running.
  void EnsureThread();
  void SetForeGround(const bool& foreground);
  void MakeSureLongLinkConnected();
  void SetLongLinkParam1(int intervalMs);
  void SetLongLinkParam2(int timeoutMs);
  void SetLongLinkAddress(const std::string& host, uint16_t port, const std::string& debugIp);
  void SetEnvironment(int env);

  void StartLogHandle();
  void StopLogHandle();
  LogHandle& GetLogHandle() { return logHandle_; }

  // The number of tasks in the table.
  size_t RunningTaskCount();
  // Waits until no task is in the table and none is inside its end; false
  // when `bound` passed first. After a reset every task left ends on the
  // kit's thread at once, but it may still be ending there when the reset
  // returns, reading the engine.
  bool WaitForTaskEnds(std::chrono::milliseconds bound);
  // The number of threads inside WaitForTaskEnds, so that a test can hold a
  // task's end until the release waits for it.
  size_t TaskEndWaiters();

 private:
  NetworkService();
  ~NetworkService();
  friend struct std::default_delete<NetworkService>;

  void JoinResetThread();

  // One entry per start of a task, keyed by the run's own number, which the
  // kit task carries as its user context. A send task may be started again by
  // a resend while an earlier run of the same object still waits in the kit;
  // each run is its own entry and ends once. Two tasks with one task id both
  // stay too.
  struct Run {
    std::shared_ptr<CGITask> task;
    uint32_t taskId = 0;
  };
  std::shared_ptr<CGITask> FindRun(void* userContext, bool erase, size_t* countBefore);

  std::mutex tableLock_;
  uint64_t nextRun_ = 1;
  std::map<uint64_t, Run> tasks_;
  // Runs taken out of the table whose end has not returned yet.
  size_t ending_ = 0;
  size_t endWaiters_ = 0;
  std::condition_variable tasksEnded_;

  std::mutex pushLock_;
  PushObserver* pushObserver_ = nullptr;
  std::map<uint32_t, PushObserver*> pushCmds_;

  std::mutex encryLock_;
  std::unique_ptr<JWEncry> encry_;

  std::mutex envLock_;
  std::string logReportUrl_;
  std::string accessHost_;
  uint16_t accessPort_ = 0;
  std::string dispatchUrl1_;
  std::string dispatchUrl2_;
  std::string fifthUrl_;

  LogHandle logHandle_;

  std::mutex resetLock_;
  std::thread resetThread_;
  std::atomic<bool> resetRunning_{false};
};

}  // namespace jw_chat

#endif  // QUILLET_NETWORK_SERVICE_H_
