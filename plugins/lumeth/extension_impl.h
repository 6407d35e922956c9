// Lumeth's extension object: the plug-in object the host loads, with the
// heartbeat interface of a plug-in that survives crashes of its process. It
// serves StartEngine and DestroyEngine itself, forwards every other page
// call to the engine, holds the calls that arrive while a crash recovery
// replays, and queues a record of every dispatched call for the host's
// crash-recovery store, which its backup writer thread writes.
#ifndef PLUGINS_LUMETH_EXTENSION_IMPL_H_
#define PLUGINS_LUMETH_EXTENSION_IMPL_H_

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "plugins/lumeth/backup_queue.h"
#include "plugins/lumeth/held_calls.h"
#include "plugins/lumeth/recovery_ledger.h"
#include "plugins/lumeth/recovery_records.h"
#include "plugins/scaffold/extension_context.h"
#include "plugins/scaffold/replay_mark.h"
#include "zarn/extension/extension.h"
#include "zarn/extension/extension_crash_recovery_delegate.h"

namespace lumeth {

class MediaStreamEngine;

// The answer sink of replayed calls: answers reach no page.
class NullMethodCallback : public zarn::extension::IExtensionMethodCallback {
 public:
  void OnFailed(int, const char*, int) override {}
  void OnSucceed(const char*, int) override {}
};

class ExtensionImpl;
// The body of the recovery thread, given the recovery text.
using RecoveryProcedure = std::function<void(ExtensionImpl* extension, const std::string& text)>;

// Sends "live_recovery_start", replays the stored records of the crashed
// process (the capturers and players under their old ids, then the other
// calls), reports the recovery's course and runs the calls held meanwhile.
void ExtensionRecoveryProc(ExtensionImpl* extension, const std::string& text);

class ExtensionImpl : public zarn::extension::IExtension,
                      public zarn::extension::IExtensionHeartBeat {
 public:
  using Callback = zarn::extension::IExtensionMethodCallback;

  explicit ExtensionImpl(RecoveryProcedure recovery = ExtensionRecoveryProc);
  ~ExtensionImpl() override;
  ExtensionImpl(const ExtensionImpl&) = delete;
  ExtensionImpl& operator=(const ExtensionImpl&) = delete;

  // The plug-in's one object, made on first use.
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

  // Runs the calls held during a recovery, in arrival order, and ends the
  // recovery once none is left. Each held call is queued for the store when
  // it runs, as CallMethod does.
  void ReplayDelayedCalls();
  // To the engine, or (4, "") without one.
  void ForwardCall(const std::string& method, const std::string& params, Callback* callback);
  // A record for the store, written later by the backup writer. |created_id|
  // and |created_camera_id| are what a creation answered.
  void QueueBackup(const std::string& method,
                   const std::string& params,
                   int created_id = 0,
                   int created_camera_id = 0);
  // One record of the recovery's course to the remote log service.
  void ReportRecoveryEvent(const std::string& name, int code, int live_status);
  // A line in the host's log, through the engine when one is held.
  void Log(int level, const std::string& text);

  ExtensionContext* context() { return &context_; }
  MediaStreamEngine* engine() { return engine_.load(); }
  std::shared_ptr<NullMethodCallback> replay_callback();
  bool recovering() const { return recovering_; }
  // After a successful recovery: later InitCrashRecovery calls do nothing.
  void MarkRecoveryDone() { recovery_done_ = true; }
  const BackupFilters& filters() const { return filters_; }
  // Used by the recovery thread only.
  scaffold::ReplayMark* replay_mark() { return &replay_mark_; }
  // What the store holds; the recovery seeds it with the records it reads.
  RecoveryLedger* ledger() { return &ledger_; }
  // Writes every waiting record of the backup queue; false when there was
  // none.
  bool BackupPass();
  size_t backup_queue_length();

 private:
  struct HeldCall {
    std::string method;
    std::string params;
    Callback* callback;
  };

  void Dispatch(const std::string& method, const std::string& params, Callback* callback);
  // Dispatches a call and records it for the store unless the engine refused
  // it.
  void DispatchAndRecord(const std::string& method, const std::string& params, Callback* callback);
  void StartEngine(const std::string& params, Callback* callback);
  void DestroyEngine(Callback* callback);
  void BackupWriterProc();
  // The host's store of "live", or null.
  zarn::extension::ICrashRecorveryDataPersistentStore* Store();
  zarn::extension::IExtensionCrashRecoveryDelegate* CrashRecoveryDelegate();
  void JoinRecoveryThread();

  const RecoveryProcedure recovery_procedure_;
  // Serialises Initialize and Uninitialize. The context lock guards only the
  // host links, so SDK threads can log while Uninitialize waits for them.
  std::mutex life_cycle_lock_;
  ExtensionContext context_;
  std::atomic<MediaStreamEngine*> engine_{nullptr};
  BackupFilters filters_;

  BackupQueue backup_queue_;
  std::atomic<bool> stop_{false};
  std::mutex stop_lock_;
  std::condition_variable stop_changed_;
  std::thread writer_thread_;
  RecoveryLedger ledger_;

  std::mutex hold_lock_;
  std::deque<HeldCall> hold_queue_;
  size_t held_bytes_ = 0;
  std::atomic<bool> recovering_{false};
  std::atomic<bool> recovery_done_{false};
  std::mutex recovery_thread_lock_;
  std::thread recovery_thread_;

  std::mutex replay_callback_lock_;
  std::shared_ptr<NullMethodCallback> replay_callback_;
  std::atomic<bool> first_heartbeat_{true};
  scaffold::ReplayMark replay_mark_;
};

// Whether an external I420 frame may be read: planes present, a size of 1 to
// 16384 pixels each way, and strides that hold a row.
bool IsReadableExternalFrame(const uint8_t* y,
                             const uint8_t* u,
                             const uint8_t* v,
                             int y_stride,
                             int u_stride,
                             int v_stride,
                             int width,
                             int height);

}  // namespace lumeth

#endif  // PLUGINS_LUMETH_EXTENSION_IMPL_H_
