// Brenlow's extension object: the plug-in object the host loads, with the
// heartbeat interface of a plug-in that survives crashes of its process. It
// serves StartEngine and DestroyEngine itself and hands every other call to
// the engine (extension_impl.cc); it queues each routed call for the
// crash-recovery store, which its backup writer saves (extension_backup.cc);
// after a crash it replays the saved calls and holds the page's calls
// meanwhile (extension_recovery.cc).
//
// Held calls: CallMethod tests the flags and appends under held_mutex_; a
// drain takes the list under the lock and runs the calls outside it, until
// the list stays empty. While a drain runs, new calls are held too, so they
// keep their arrival order. Every held call is answered once, with its own
// callback.
//
// Threads (backup writer, recovery, hold-window timer) are owned and joined
// by Uninitialize and by the destructor, before the engine goes.
#ifndef PLUGINS_BRENLOW_EXTENSION_IMPL_H_
#define PLUGINS_BRENLOW_EXTENSION_IMPL_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "plugins/brenlow/recovery_records.h"
#include "plugins/scaffold/extension_context.h"
#include "plugins/scaffold/replay_mark.h"
#include "zarn/extension/extension.h"
#include "zarn/extension/extension_crash_recovery_delegate.h"

namespace ems {
class ZegoMediaStreamEngine;
}

namespace brenlow {

// Answers of replayed calls reach no page.
class ExtensionMethodCallbackRecovery : public zarn::extension::IExtensionMethodCallback {
 public:
  void OnFailed(int, const char*, int) override {}
  void OnSucceed(const char*, int) override {}
};

class ExtensionImpl : public zarn::extension::IExtension,
                      public zarn::extension::IExtensionHeartBeat {
 public:
  using Callback = zarn::extension::IExtensionMethodCallback;
  // The name the plug-in registers its heartbeat and its store under.
  static constexpr char kExtensionId[] = "zego_ext";
  static constexpr int kExtensionIdLength = 8;
  static constexpr std::chrono::milliseconds kHoldWindow{2000};
  // The live_log error code of a recovery that dropped the record whose
  // replay ended the last process.
  static constexpr int kReplayEndedProcess = 1004;
  // The live_log error code, and the data of the page event
  // "zego_recovery_error", of a recovery whose last process died starting
  // the engine: the plug-in starts clean, and the page starts it again.
  static constexpr int kStartEndedProcess = 1005;
  // The most calls held while a recovery is pending, and their bytes (names
  // and parameters). A page makes a few tens of calls a second (meters and
  // getters polling) and its parameters are a few hundred bytes, the largest
  // a few kilobytes: a recovery (the 2 s window, or a replay of at most
  // 1024 records) holds a few hundred calls and well under a megabyte. A
  // call past either bound is answered at once with kHostNotReady.
  static constexpr size_t kMaxHeldCalls = 4096;
  static constexpr size_t kMaxHeldBytes = 8 << 20;
  // The most bytes of calls waiting for the backup writer, which takes them
  // every 5 ms: a page's calls come through one channel at well under this
  // per pass, so only a stalled writer reaches it; calls past it are served
  // but not saved, with one log line per stall.
  static constexpr size_t kMaxBackupQueueBytes = 16 << 20;

  explicit ExtensionImpl(std::chrono::milliseconds hold_window = kHoldWindow);
  ~ExtensionImpl() override;
  ExtensionImpl(const ExtensionImpl&) = delete;
  ExtensionImpl& operator=(const ExtensionImpl&) = delete;

  // The library's one object.
  static ExtensionImpl* Instance();

  // IExtension
  int Initialize(zarn::extension::IExtensionManager* host,
                 zarn::extension::IExtensionEventNotify* events) override;
  int Uninitialize() override;
  int CallMethod(const char* method,
                 int method_length,
                 const char* params,
                 int params_length,
                 Callback* callback) override;

  // IExtensionHeartBeat
  int InitCrashRecovery(bool recover, char* records, int length) override;
  int HeartBeat(zarn::extension::IExtensionHeartBeatCallback* callback) override;

  ems::ZegoMediaStreamEngine* engine() { return engine_.get(); }
  bool recovering() const { return recovering_; }
  bool hold_window() const { return hold_window_; }
  bool recovery_done() const { return recovery_done_; }

 private:
  struct HeldCall {
    std::string method;
    std::string params;
    Callback* callback;
  };
  enum class HoldResult { kNotHolding, kHeld, kRefused };

  // Holds the call while a recovery is pending; kRefused past the bounds.
  HoldResult Hold(const std::string& name, const std::string& text, Callback* callback);

  void StartEngine(const std::string& params, Callback* callback);
  void DestroyEngine(Callback* callback);
  // Serves a call; true when it may have changed what a recovery brings
  // back (it is then saved).
  bool Route(const std::string& method, const std::string& params, Callback* callback);
  void QueueBackup(const std::string& method, const std::string& params);
  void BackupWriterProc();
  void BackupPendingCalls();
  void ExtensionRecoveryProc(const std::string& text);
  void EndRecovery(int error_code);
  // Takes the replay mark's rows out of |text| and, when the last process
  // died replaying a record, drops that record from |text| and the store
  // and returns its key ("" when none).
  std::string DropRecordThatEndedTheReplay(std::string* text);
  // The end of a recovery whose last process died starting the engine: the
  // store is emptied, nothing is replayed, and the page is told.
  void StartClean();
  void HoldWindowProc();
  void ReplayHeldCalls();
  void ReportLiveLog(int type, int code);
  void StopThreads();
  zarn::extension::ICrashRecorveryDataPersistentStore* Store();  // context lock held
  void DebugLog(const std::string& text);

  const std::chrono::milliseconds hold_window_length_;
  std::unique_ptr<ems::ZegoMediaStreamEngine> engine_;
  ExtensionContext context_;
  std::deque<std::pair<std::string, std::string>> backup_queue_;
  size_t backup_queue_bytes_ = 0;  // backup_mutex_
  bool backup_dropping_ = false;   // backup_mutex_
  std::unique_ptr<std::thread> backup_thread_;
  std::unique_ptr<std::thread> recovery_thread_;
  std::unique_ptr<std::thread> hold_timer_thread_;
  std::mutex backup_mutex_;
  std::condition_variable backup_wake_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> hold_window_{false};
  std::atomic<bool> recovering_{false};
  std::mutex held_mutex_;
  std::deque<HeldCall> held_calls_;
  size_t held_bytes_ = 0;  // held_mutex_
  bool draining_ = false;  // held_mutex_
  std::atomic<bool> recovery_done_{false};
  std::mutex timer_mutex_;
  std::condition_variable timer_wake_;
  // The rows of the store, as the backup writer leaves them; seeded by a
  // recovery with the records it replays.
  std::mutex rows_mutex_;
  RecoveryRows rows_;  // rows_mutex_
  ExtensionMethodCallbackRecovery recovery_callback_;
  scaffold::ReplayMark replay_mark_;  // recovery thread
};

}  // namespace brenlow

#endif  // PLUGINS_BRENLOW_EXTENSION_IMPL_H_
