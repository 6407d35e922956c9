// The player plug-in's extension object: the scaffold's context with a login
// gate in front of the page methods, a record of the calls that matter for
// playback in the host's crash-recovery store, and their replay after a
// crash.
#ifndef PLUGINS_ORVATH_EXTENSION_IMPL_H_
#define PLUGINS_ORVATH_EXTENSION_IMPL_H_

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "plugins/orvath/record_queue.h"
#include "plugins/scaffold/extension_context.h"
#include "zarn/extension/extension.h"

class CPlayerController;

// The callback of replayed calls: their answers go nowhere.
class CExtensionMethodCallbackRecovery : public zarn::extension::IExtensionMethodCallback {
 public:
  void OnFailed(int, const char*, int) override {}
  void OnSucceed(const char*, int) override {}
};

class ExtensionImpl : public zarn::extension::IExtension,
                      public zarn::extension::IExtensionHeartBeat {
 public:
  static constexpr const char* kExtensionName = "ai_player_ext";

  ExtensionImpl();
  ~ExtensionImpl() override;

  // IExtension
  int Initialize(zarn::extension::IExtensionManager* host,
                 zarn::extension::IExtensionEventNotify* events) override;
  int Uninitialize() override;
  int CallMethod(const char* method,
                 int method_length,
                 const char* params,
                 int params_length,
                 zarn::extension::IExtensionMethodCallback* callback) override;

  // IExtensionHeartBeat
  int InitCrashRecovery(bool recover, char* records, int length) override;
  int HeartBeat(zarn::extension::IExtensionHeartBeatCallback* callback) override;

  // The "live_log" record of an event, as the report delegate receives it.
  std::string BuildLiveLog(const std::string& event, int code, const std::string& message);

 private:
  void ActionThreadProc();
  // Wakes the record thread to end (stop_ is set).
  void StopRecording();
  // The calls the recovery store records: those the replay uses, and
  // "UnInit", which clears it.
  static bool IsRecorded(const std::string& method);
  void RecordCall(const std::string& method, const std::string& params);
  void ExtensionRecoveryProc(std::string text);
  void ReportLiveLog(const std::string& event, int code);
  void Log(int level, const std::string& text);
  zarn::extension::ICrashRecorveryDataPersistentStore* RecoveryStore();

  ExtensionContext context_;
  // Made with the extension object and kept until it goes (after every thread
  // that reaches it has ended); never null.
  const std::unique_ptr<CPlayerController> controller_;
  std::atomic<bool> stop_{false};
  // Guards the two threads below; never held while joining one or while
  // taking the context's lock.
  std::mutex threads_mutex_;
  std::thread action_thread_;
  std::thread recovery_thread_;
  std::atomic<bool> recovering_{false};
  std::shared_ptr<CExtensionMethodCallbackRecovery> recovery_callback_;
  // The recorded calls not stored yet; the record thread stores them as
  // soon as they come.
  std::mutex pending_mutex_;
  std::condition_variable pending_added_;
  RecordQueue pending_calls_;
};

#endif  // PLUGINS_ORVATH_EXTENSION_IMPL_H_
