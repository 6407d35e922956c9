#ifndef SRC_VORLA_EXTENSION_SYSTEM_PROCESS_VORLA_EXTENSION_PROCESS_H_
#define SRC_VORLA_EXTENSION_SYSTEM_PROCESS_VORLA_EXTENSION_PROCESS_H_

#include <stdint.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/cef/ref_counted.h"
#include "src/vorla_extension_system/ipc/ipc_messager.h"
#include "src/vorla_extension_system/ipc/vorla_ipc_channel.h"

namespace vorla_extension {

namespace ipc {
class IPCMessagerImpl;
}

class VorlaEMSPlayerClient;
class VorlaExtensionManagerBase;

// The life of an extension child: two workers, the messager, the channel to
// the browser and the plug-in host. Requests are handled on worker 0; the
// quit unloads there, behind whatever call is running, and then the workers
// stop. While worker 0 has nothing to run it reads the messager's socket
// itself, so a request finds the thread that handles it already awake.
class VorlaExtensionProcess : public ipc::VorlaIpcChannel::Delegate,
                              public ipc::IIPCMessager::Delegate {
 public:
  // Exit statuses besides 0 (an orderly end after the browser's quit or end).
  enum ExitStatus {
    kBadSwitches = 20,
    kMessagerFailed = 21,
    kChannelNotClosed = 22,
    kBrowserUnreachable = 23,
  };

  struct Switches {
    std::string process_type;  // "vorla_<name>"
    std::string tn;
    int64_t browser_queue_id = -1;
    int32_t browser_channel_id = -1;
    std::string trace_id;
    bool recover = false;
    std::string log_file;
    std::string process_name;
  };

  // The value of "--name=value" or "--name value"; false when absent.
  static bool ReadSwitch(const std::vector<std::string>& argv,
                         const std::string& name,
                         std::string* value);
  // False when the queue id or the channel id is missing or malformed.
  static bool ParseSwitches(const std::vector<std::string>& argv, Switches* switches);

  explicit VorlaExtensionProcess(const Switches& switches);
  ~VorlaExtensionProcess() override;
  VorlaExtensionProcess(const VorlaExtensionProcess&) = delete;
  VorlaExtensionProcess& operator=(const VorlaExtensionProcess&) = delete;

  // Runs until the browser says quit or is gone; the exit status.
  int Run();
  // To the browser; false when there is no channel or the send failed.
  bool Send(const ipc::IPCMessage& message);

  // VorlaIpcChannel::Delegate
  void OnChannelMessage(const ipc::IPCMessage& message) override;
  void OnChannelClosing() override;

  // IIPCMessager::Delegate: "ipc_extension_create" (and its success) and
  // "ipc_browser_be_connected" when the browser's queue is opened.
  void OnMessagerStarted(bool started) override;
  void OnRemoteQueueOpening() override;

 private:
  void OnPing(const ipc::IPCMessage& message);

  const Switches switches_;
  // Set on the main thread before the channel exists, cleared after the
  // workers stopped.
  std::shared_ptr<ipc::IPCMessagerImpl> messager_;
  // The plug-ins' media stream delegate; outlives the manager. Its pool's
  // blocks are removed when it goes, at the end of Run.
  std::unique_ptr<VorlaEMSPlayerClient> media_client_;
  std::unique_ptr<VorlaExtensionManagerBase> manager_;
  std::mutex channel_lock_;
  platform::cef::RefPtr<ipc::VorlaIpcChannel> channel_;
  bool closed_ = false;
  bool browser_unreachable_ = false;  // written on worker 0 before the workers stop
};

// The child's whole run from its command line: the process's exit status.
int RunVorlaExtensionProcess(const std::vector<std::string>& argv);

}  // namespace vorla_extension

#endif  // SRC_VORLA_EXTENSION_SYSTEM_PROCESS_VORLA_EXTENSION_PROCESS_H_
