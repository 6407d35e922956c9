#ifndef SRC_VORLA_EXTENSION_SYSTEM_HOST_VORLA_EXTENSION_HOST_SETTINGS_H_
#define SRC_VORLA_EXTENSION_SYSTEM_HOST_VORLA_EXTENSION_HOST_SETTINGS_H_

#include <memory>
#include <string>
#include <vector>

#include "platform/cef/ref_counted.h"
#include "src/browser/vorla_extension_process_config.h"
#include "src/vorla_extension_system/frame/vorla_ems_player_client_host.h"
#include "src/vorla_extension_system/host/vorla_extension_message_dispatcher.h"
#include "src/vorla_extension_system/watch/vorla_extension_exit_hook.h"
#include "src/vorla_extension_system/watch/vorla_extension_failure_notifier.h"

namespace vorla_extension {

namespace ipc {
class IIPCMessager;
}

class VorlaExtensionCallbackIds;

// What every process host of the browser shares: the messager, the
// dispatcher that takes the children's messages, the callback ids, and the
// client's values that go onto a child's command line.
struct VorlaExtensionHostSettings {
  std::shared_ptr<ipc::IIPCMessager> messager;
  platform::cef::RefPtr<VorlaExtensionMessageDispatcher> dispatcher;
  std::shared_ptr<VorlaExtensionCallbackIds> callback_ids;
  Corvane::VorlaExtensionProcessConfigSet process_configs;
  std::string tn;
  // "online" keeps the recovery test method an ordinary method name.
  std::string environment = "online";
  std::string trace_id;
  std::string log_file;
  // The browser's own arguments, passed on to every child after its switches.
  std::vector<std::string> browser_arguments;
  // Where the children's frame blocks are counted; those of a child found
  // gone are removed from shared memory. May be null.
  platform::cef::RefPtr<VorlaEMSPlayerClientHost> frame_host;
  // The poll period of the child watch; 0 keeps its own.
  int watch_period_ms = 0;
  // How long a child may leave what it was sent unread before it is taken
  // for hung; 0 keeps the channel's own.
  int hung_after_ms = 0;
  // How long a child's worker may leave a request untaken before the child
  // is taken for hung; 0 keeps the channel's own.
  int worker_hung_after_ms = 0;
  // Tell the user that a child failed once too often, and end the browser.
  std::shared_ptr<VorlaExtensionFailureNotifier> failure_notifier;
  std::shared_ptr<VorlaExtensionExitHook> exit_hook;
};

}  // namespace vorla_extension

#endif  // SRC_VORLA_EXTENSION_SYSTEM_HOST_VORLA_EXTENSION_HOST_SETTINGS_H_
