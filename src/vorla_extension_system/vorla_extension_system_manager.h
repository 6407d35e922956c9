#ifndef SRC_VORLA_EXTENSION_SYSTEM_VORLA_EXTENSION_SYSTEM_MANAGER_H_
#define SRC_VORLA_EXTENSION_SYSTEM_VORLA_EXTENSION_SYSTEM_MANAGER_H_

#include <json/value.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/cef/browser.h"
#include "platform/cef/ref_counted.h"
#include "src/vorla_extension_system/host/vorla_extension_event_host.h"
#include "src/vorla_extension_system/host/vorla_extension_host_settings.h"
#include "src/vorla_extension_system/host/vorla_extension_message_dispatcher.h"
#include "src/vorla_extension_system/host/vorla_extension_process_host_manager.h"
#include "src/vorla_extension_system/frame/vorla_ems_player_client_host.h"
#include "src/vorla_extension_system/ipc/ipc_messager.h"

namespace Corvane {
class ClientContext;
}

namespace vorla_extension {

// The browser process's one entry into the extension system. It decides once
// whether plug-ins run in extension child processes or in this process. In
// single-process mode the client handler sends the page requests to the
// in-process host and every forwarding operation here does nothing.
//
// In multi-process mode it owns the process hosts and the event host and runs
// the process's messager. The page operations change the process-host table
// on the UI thread while Send reads it on the IO thread, so both take the one
// lock.
class VorlaExtensionSystemManager : public platform::cef::RefCounted,
                                    public ipc::IIPCMessager::Delegate {
 public:
  using BrowserRef = std::shared_ptr<platform::cef::Browser>;

  static constexpr char kSingleProcessSwitch[] = "vorla-extension-single-process-mode";

  // What a test replaces; empty members take the process's own.
  struct Options {
    std::shared_ptr<ipc::IIPCMessager> messager;
    platform::cef::RefPtr<VorlaExtensionMessageDispatcher> dispatcher;
    // The box that tells the user, and the end of the process.
    std::shared_ptr<VorlaExtensionFailureNotifier> failure_notifier;
    std::shared_ptr<VorlaExtensionExitHook> exit_hook;
    int watch_period_ms = 0;
    // How long a child may leave what it was sent unread before it is taken
    // for hung; 0 keeps the product's.
    int hung_after_ms = 0;
    // How long a child's worker may leave a request untaken before the child
    // is taken for hung; 0 keeps the product's.
    int worker_hung_after_ms = 0;
  };

  // Built on the first call (thread-safe), from the process's own command line
  // and the client configuration.
  static VorlaExtensionSystemManager* GetInstance();
  // The manager when GetInstance has built it, else null.
  static VorlaExtensionSystemManager* ExistingInstance();

  // The switch on the command line wins; otherwise the configuration's
  // disable_multi_process_mode decides (missing or mistyped counts as false).
  static bool DecideMultiProcessMode(const std::vector<std::string>& argv,
                                     Corvane::ClientContext* context);

  VorlaExtensionSystemManager(const std::vector<std::string>& argv,
                              Corvane::ClientContext* context);
  VorlaExtensionSystemManager(const std::vector<std::string>& argv,
                              Corvane::ClientContext* context,
                              const Options& options);

  bool IsMultiProcessMode() const { return multi_process_; }

  // Page requests: the message name, the bridge's argument list (request id
  // first) and the sending browser.
  void LoadExtension(const std::string& name, const Json::Value& arguments, BrowserRef browser);
  void UnLoadExtension(const std::string& name, const Json::Value& arguments, BrowserRef browser);
  void GetExtensionStatus(const std::string& name,
                          const Json::Value& arguments,
                          BrowserRef browser);
  void CallMethod(const std::string& name, const Json::Value& arguments, BrowserRef browser);
  // [0] extension id; the page expects no answer.
  void ExtensionCrashTest(const std::string& name,
                          const Json::Value& arguments,
                          BrowserRef browser);
  // Any thread (frame releases come from the IO thread).
  bool Send(const std::string& extension_id, const ipc::IPCMessage& message);
  // A browser was created / is about to close.
  void AddBrowser(BrowserRef browser);
  void RemoveBrowser(int browser_id);
  // Stops the messager, then releases the hosts. Later calls do nothing.
  void Shutdown();

  platform::cef::RefPtr<VorlaExtensionProcessHostManager> GetProcessHostManager();
  platform::cef::RefPtr<VorlaExtensionEventHost> GetEventHost();

  // IIPCMessager::Delegate
  void OnMessagerStarted(bool started) override;
  void OnRemoteQueueOpening() override;

  // The lock and the process-host table it guards. The frame host's sender
  // holds it too, so that a frame release posted late never reaches a
  // manager that is gone.
  struct HostTable {
    std::mutex lock;
    platform::cef::RefPtr<VorlaExtensionProcessHostManager> hosts;
  };

 protected:
  ~VorlaExtensionSystemManager() override;

 private:
  const bool multi_process_;
  const std::shared_ptr<HostTable> table_ = std::make_shared<HostTable>();
  std::shared_ptr<ipc::IIPCMessager> messager_;
  platform::cef::RefPtr<VorlaExtensionMessageDispatcher> dispatcher_;
  platform::cef::RefPtr<VorlaExtensionEventHost> event_host_;
  platform::cef::RefPtr<VorlaEMSPlayerClientHost> frame_host_;
};

}  // namespace vorla_extension

#endif  // SRC_VORLA_EXTENSION_SYSTEM_VORLA_EXTENSION_SYSTEM_MANAGER_H_
