#ifndef SRC_VORLA_EXTENSION_SYSTEM_HOST_VORLA_EXTENSION_PROCESS_HOST_H_
#define SRC_VORLA_EXTENSION_SYSTEM_HOST_VORLA_EXTENSION_PROCESS_HOST_H_

#include <json/value.h>
#include <stdint.h>
#include <sys/types.h>

#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "platform/cef/browser.h"
#include "src/vorla_extension_system/ipc/child_hang.h"
#include "src/vorla_extension_system/host/vorla_extension_client_host.h"
#include "src/vorla_extension_system/host/vorla_extension_host_settings.h"
#include "src/vorla_extension_system/host/vorla_extension_ipc_listener.h"
#include "src/vorla_extension_system/ipc/ipc_content.h"

namespace vorla_extension {

namespace ipc {
class VorlaIpcChannelHost;
}

// The browser's side of one extension child, shared by every extension of
// one process name. Turns page requests into messages for the child, keeps
// each request until it is answered, remembers what it loaded, and restarts
// the child when it has gone. Runs on the UI task thread.
class VorlaExtensionProcessHost : public VorlaExtensionIPCListener,
                                  public VorlaExtensionClientHost::Delegate {
 public:
  using BrowserRef = std::shared_ptr<platform::cef::Browser>;

  // Answer code for a request whose child could not be started.
  static constexpr int kChildNotStarted = 1001;
  // Answer code for a request its child cannot take now (it has not read
  // what it was sent): the same failure as a child that cannot be started.
  static constexpr int kChildQueueFull = 1001;
  // Children that die at one request before it is taken for their cause.
  static constexpr int kDeathsBeforeDrop = 2;
  // Failures of one watch id that are recovered; the next one ends the browser.
  static constexpr int kMaxRecoveries = 3;

  // Creates the channel, joins the dispatcher and starts the child.
  VorlaExtensionProcessHost(const std::string& process_name,
                            std::shared_ptr<const VorlaExtensionHostSettings> settings);

  // Page requests: the message name, the bridge's list (request id first) and
  // the sending browser (null: no page to answer).
  void LoadExtension(const std::string& name, const Json::Value& list, BrowserRef browser);
  void UnLoadExtension(const std::string& name, const Json::Value& list, BrowserRef browser);
  void GetExtensionStatus(const std::string& name, const Json::Value& list, BrowserRef browser);
  void CallMethod(const std::string& name, const Json::Value& list, BrowserRef browser);
  void ExtensionCrashTest(const Json::Value& list);
  bool Send(const ipc::IPCMessage& message);
  // Drops the browser's callbacks and its requests still waiting for an
  // answer, so that no recovery sends a closed page's calls again.
  void RemoveBrowser(int browser_id);

  // Consumes nothing: a child found gone is this host's own watch report
  // (OnChildProcessGone), never a message.
  bool OnMessageReceived(const ipc::IPCMessage& message) override;
  void OnCallbackConsumed(int callback_id) override;
  bool AcceptsAnswerFrom(int64_t source_queue_id) override;

  int32_t MakeCallbackId(int request_id, const BrowserRef& browser);

  // Launch and kill.
  pid_t LaunchChildProcess(const std::string& process_name, const std::string& watch_id,
                           bool recover);
  bool KillChildProcess(const std::string& process_name);

  // Recovery.
  void RegisterWatcher(const std::string& extension_id);
  // The watcher of |watch_id| found |child| gone. Only a report about the
  // child this host runs now starts a recovery: a watcher of an earlier child
  // may report after the next one started.
  void OnChildProcessGone(const std::string& watch_id, pid_t child);
  // The channel found the child of |child_queue_id| leaving what it was sent
  // unread, or its worker not answering a ping (|hang| says which): recovered
  // as a crash, when it is the child that runs now.
  void OnChildHung(int64_t child_queue_id, vorla_extension::ipc::ChildHang hang);
  void OnExtensionProcessBroken(const std::string& watch_id);
  bool IsNeedRecoveryExtension(const std::string& watch_id);
  bool RecoverLoadExtension();
  void SendNotConsumedMessage();
  void UnRegisterWatchers();
  void ExitBrowserProcess(const std::string& watch_id);

  const std::string& process_name() const { return process_name_; }
  pid_t child_process() const { return child_process_; }
  ipc::VorlaIpcChannelHost* channel_host() const { return channel_host_.get(); }
  VorlaExtensionClientHost* client_host() const { return client_host_.get(); }
  size_t pending_count() const { return pending_messages_.size(); }
  bool HasLoaded(const std::string& extension_id) const {
    return loaded_extensions_.count(extension_id) != 0;
  }

 protected:
  ~VorlaExtensionProcessHost() override;

 private:
  // The common start of a page request: with no child to send it to, the
  // page is answered at once and false comes back; otherwise the page's
  // callback is registered under the new |callback_id|.
  bool BeginRequest(const std::string& name,
                    const Json::Value& list,
                    const BrowserRef& browser,
                    int32_t* callback_id);
  // Stores the request under its callback id and sends it. When the child's
  // queue refuses it, its page is answered kChildQueueFull at once and false
  // comes back.
  bool SendRequest(int32_t callback_id, ipc::IPCMessage message);
  void FailRequest(int32_t callback_id, const ipc::IPCMessage& request);
  // Builds |body| as message |message_id| (a body that cannot be written
  // still goes out, without it) and sends it as a request.
  template <typename Body>
  bool SendRequestBody(int32_t callback_id,
                       const Body& body,
                       bool (*build)(const Body&, ipc::IPCMessage*),
                       int32_t message_id);
  // The request's page gets |code| and {extension id: |value|} at once.
  void AnswerAtOnce(const std::string& name, const Json::Value& list, const BrowserRef& browser,
                    int code, const Json::Value& value);
  // Every waiting request gets 1001: its child cannot be started.
  void FailPendingRequests();
  // Called when the child has died. The oldest waiting request is the one
  // the child was at (it had answered every earlier one), provided the child
  // got it: a request sent again by a recovery reaches the plug-in only after
  // the child has answered its reloads. A request that kDeathsBeforeDrop
  // children died at is taken for the cause: it is answered with 1001,
  // logged and reported instead of being sent to the next child, so that one
  // request cannot end every child in turn. (One death proves nothing: a child
  // killed for another reason dies at some request too.)
  void DropRequestThatEndedTheReplay();
  void DropPending(int32_t callback_id);
  // Whether the channel's watch has a watcher of |watch_id|.
  bool IsWatched(const std::string& watch_id) const;
  void ReleaseReloadIds();

  const std::shared_ptr<const VorlaExtensionHostSettings> settings_;
  platform::cef::RefPtr<ipc::VorlaIpcChannelHost> channel_host_;
  std::map<std::string, ipc::content::ContentLoadExtension> loaded_extensions_;
  // Every extension id this host has asked its child to load: the only ids
  // the child's events may carry. Shared with the channel's handler; both
  // run on the UI thread.
  std::shared_ptr<std::set<std::string>> event_ids_ = std::make_shared<std::set<std::string>>();
  std::map<std::string, int> recovery_counts_;
  const std::string process_name_;
  pid_t child_process_ = 0;
  bool start_failed_ = false;
  platform::cef::RefPtr<VorlaExtensionClientHost> client_host_;
  std::map<int32_t, ipc::IPCMessage> pending_messages_;
  // When each waiting request was sent: a recovery sends them again in this
  // order.
  std::map<int32_t, uint64_t> pending_order_;
  uint64_t next_request_order_ = 0;
  // How many children died at each waiting request.
  std::map<int32_t, int> deaths_at_request_;
  // The requests the last recovery sent again to the child now running, and
  // whether that child has answered the recovery's reloads.
  std::set<int32_t> replayed_ids_;
  bool reloads_answered_ = true;
  // The callback ids of the browser's own reloads; no page callback holds them.
  std::vector<int32_t> reload_ids_;
};

}  // namespace vorla_extension

#endif  // SRC_VORLA_EXTENSION_SYSTEM_HOST_VORLA_EXTENSION_PROCESS_HOST_H_
