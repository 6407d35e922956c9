#ifndef SRC_VORLA_EXTENSION_SYSTEM_PROCESS_VORLA_EXTENSION_MANAGER_BASE_H_
#define SRC_VORLA_EXTENSION_SYSTEM_PROCESS_VORLA_EXTENSION_MANAGER_BASE_H_

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "platform/cef/ref_counted.h"
#include "src/extension/common/method_callback_arena.h"
#include "src/vorla_extension_system/ipc/ipc_content.h"
#include "src/vorla_extension_system/process/vorla_extension_callbacks.h"

namespace Json {
class Value;
}

namespace vorla_extension {

class VorlaEMSPlayerClient;
class VorlaExtensionManagerImplWin;

// The plug-in host of an extension child. Loading, manifests, path checks,
// answer texts and codes are the in-process host's; this class only turns the
// browser's requests into its calls and its answers into 2009s and 2010s.
// Every request arrives on worker 0.
class VorlaExtensionManagerBase {
 public:
  // Answered callbacks kept per extension; the least recently answered goes
  // first, so a long call that still reports progress keeps its callback.
  // One that goes is retired, never freed: the plug-in may still hold it, and
  // its later answers are dropped.
  static constexpr size_t kMaxAnsweredCallbacks = 4096;

  // Opens the crash-recovery store of |process_type| and sends each plug-in's
  // init-finish notice as a 2016. |media_client| (not owned, outlives the
  // manager) is the media stream and media apply delegate the plug-ins get;
  // without one they get the in-process delegate.
  VorlaExtensionManagerBase(const std::string& tn,
                            const std::string& process_type,
                            BrowserSender sender,
                            VorlaEMSPlayerClient* media_client = nullptr);
  ~VorlaExtensionManagerBase();

  // Receives the report "load_extension_result" of each load that tried a
  // plug-in library: {"extension_id", "success", "message", "process_type"}.
  using LoadReporter = std::function<void(const std::string& event, const Json::Value& content)>;
  void SetLoadReporter(LoadReporter reporter);
  VorlaExtensionManagerBase(const VorlaExtensionManagerBase&) = delete;
  VorlaExtensionManagerBase& operator=(const VorlaExtensionManagerBase&) = delete;

  // A plain load clears the extension's saved records first; a recovering
  // load hands them to the plug-in after it has loaded.
  void LoadExtension(const ipc::content::ContentLoadExtension& body);
  void UnLoadExtension(const ipc::content::ContentUnLoadExtension& body);
  void GetExtensionStatus(const ipc::content::ContentGetExtensionStatus& body);
  void CallMethod(const ipc::content::ContentCallMethod& body);
  // Unloads every loaded extension (the orderly end).
  void UnLoadAll();

  // A liveness probe of one loaded extension: the plug-in's heartbeat answers
  // it with a pong at priority 1. An extension that is not loaded, or has no
  // heartbeat, gets no answer.
  void HeartBeat(const ipc::content::ContentPingPong& ping);

  bool IsLoaded(const std::string& extension_id);
  size_t CallbackCountForTesting(const std::string& extension_id);

 private:
  struct ExtensionCallbacks {
    // What the plug-in holds: handles of the arena, by callback id.
    std::unique_ptr<Corvane::MethodCallbackArena> arena =
        std::make_unique<Corvane::MethodCallbackArena>();
    std::map<int32_t, zarn::extension::IExtensionMethodCallback*> by_id;
    // Answered callback ids, least recently answered first.
    std::list<int32_t> answered;
    std::map<int32_t, std::list<int32_t>::iterator> answered_position;
  };

  void OnAnswered(const std::string& extension_id, int32_t callback_id);
  void DropCallbacks(const std::string& extension_id);
  zarn::extension::IExtensionEventNotify* EventsFor(const std::string& extension_id);

  BrowserSender sender_;
  const std::string process_type_;
  platform::cef::RefPtr<VorlaExtensionManagerImplWin> host_;

  std::mutex lock_;  // Guards the tables below; plug-ins answer from any thread.
  LoadReporter load_reporter_;
  std::set<std::string> loaded_;
  std::map<std::string, ExtensionCallbacks> callbacks_;
  // Kept for the life of the process: a plug-in may raise an event while it
  // is being unloaded.
  std::map<std::string, std::unique_ptr<ExtensionEventNotifyImpl>> events_;
  // One per extension, for the life of the process: a plug-in may answer a
  // probe late, from its own thread.
  std::map<std::string, std::unique_ptr<zarn::extension::IExtensionHeartBeatCallback>> pongs_;
};

}  // namespace vorla_extension

#endif  // SRC_VORLA_EXTENSION_SYSTEM_PROCESS_VORLA_EXTENSION_MANAGER_BASE_H_
