#include "src/vorla_extension_system/vorla_extension_system_manager.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/os/process_command_line.h"
#include "platform/os/process_control.h"
#include "src/browser/client_context.h"
#include "src/logging/logging.h"
#include "src/report/report_manager.h"
#include "src/vorla_extension_system/host/vorla_extension_callback_ids.h"
#include "src/vorla_extension_system/host/vorla_extension_child_process_launcher.h"
#include "src/vorla_extension_system/host/vorla_extension_frame_listener.h"
#include "src/vorla_extension_system/host/vorla_extension_reports.h"
#include "src/vorla_extension_system/ipc/ipc_messager_impl.h"
#include "src/vorla_extension_system/ipc/owned_block_name.h"

namespace vorla_extension {
namespace {

bool HasSwitch(const std::vector<std::string>& argv, const std::string& name) {
  const std::string flag = "--" + name;
  for (size_t i = 1; i < argv.size(); ++i) {
    if (argv[i] == flag || argv[i].compare(0, flag.size() + 1, flag + "=") == 0)
      return true;
  }
  return false;
}

std::atomic<VorlaExtensionSystemManager*> g_instance{nullptr};

bool SendThroughTable(VorlaExtensionSystemManager::HostTable& table,
                      const std::string& extension_id,
                      const ipc::IPCMessage& message) {
  std::lock_guard<std::mutex> guard(table.lock);
  return table.hosts && table.hosts->Send(extension_id, message);
}

// How long the close waits, for all the children together, until those it
// killed are gone. A killed process ends at once; what remains is the kernel
// freeing its memory, which takes well under a second even on a loaded
// machine. The children end together, so this bound is the whole step's, not
// one child's: a close that waited for each child in turn could take the
// bound as many times as there are children.
constexpr int kEndChildrenWaitMs = 5000;

// Ends |children| at once and waits, under kEndChildrenWaitMs for all of
// them, until they are gone (reaped here, or by their watchers, which may
// reap them first).
void EndChildProcesses(const std::vector<pid_t>& children) {
  for (pid_t child : children)
    platform::os::KillProcess(child);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kEndChildrenWaitMs);
  std::vector<pid_t> left = children;
  int pause_ms = 1;
  for (;;) {
    for (auto it = left.begin(); it != left.end();) {
      int exit_code = 0;
      // One look: reaped here, or reaped by its watcher and gone.
      const int waited = platform::os::WaitForProcessExit(*it, 0, &exit_code);
      if (waited == 0 || (waited == ECHILD && !platform::os::IsProcessAlive(*it)))
        it = left.erase(it);
      else
        ++it;
    }
    if (left.empty() || std::chrono::steady_clock::now() >= deadline)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    pause_ms = std::min(pause_ms * 2, 20);
  }
  for (pid_t child : left)
    LOG(ERROR) << "[VorlaExtensionSystemManager::Shutdown] child " << child << " did not end";
}

}  // namespace

VorlaExtensionSystemManager* VorlaExtensionSystemManager::ExistingInstance() {
  return g_instance.load(std::memory_order_acquire);
}

VorlaExtensionSystemManager* VorlaExtensionSystemManager::GetInstance() {
  static VorlaExtensionSystemManager* instance = [] {
    std::vector<std::string> argv;
    platform::os::ReadProcessCommandLine(getpid(), &argv);
    auto* manager = new VorlaExtensionSystemManager(argv, Corvane::ClientContext::GetInstance());
    manager->AddRef();
    g_instance.store(manager, std::memory_order_release);
    return manager;
  }();
  return instance;
}

bool VorlaExtensionSystemManager::DecideMultiProcessMode(const std::vector<std::string>& argv,
                                                         Corvane::ClientContext* context) {
  if (HasSwitch(argv, kSingleProcessSwitch))
    return false;
  return !(context && context->disable_multi_process_mode());
}

VorlaExtensionSystemManager::VorlaExtensionSystemManager(const std::vector<std::string>& argv,
                                                         Corvane::ClientContext* context)
    : VorlaExtensionSystemManager(argv, context, Options()) {}

VorlaExtensionSystemManager::VorlaExtensionSystemManager(const std::vector<std::string>& argv,
                                                         Corvane::ClientContext* context,
                                                         const Options& options)
    : multi_process_(DecideMultiProcessMode(argv, context)) {
  if (!multi_process_)
    return;
  messager_ = options.messager ? options.messager : ipc::IPCMessagerImpl::GetInstance();
  dispatcher_ =
      options.dispatcher ? options.dispatcher : VorlaExtensionMessageDispatcher::GetInstance();

  auto settings = std::make_shared<VorlaExtensionHostSettings>();
  settings->messager = messager_;
  settings->dispatcher = dispatcher_;
  settings->callback_ids = std::make_shared<VorlaExtensionCallbackIds>();
  if (context) {
    settings->process_configs = context->extension_process_configs;
    settings->tn = context->GetTn();
    settings->environment = context->GetEnvironment();
  }
  if (::ReportManager* reports = ::ReportManager::ExistingInstance())
    settings->trace_id = reports->GetTraceId();
  settings->log_file = logging::GetLogFilePath("zarn_client");
  settings->browser_arguments = argv.empty()
                                    ? std::vector<std::string>()
                                    : std::vector<std::string>(argv.begin() + 1, argv.end());
  settings->failure_notifier = options.failure_notifier
                                   ? options.failure_notifier
                                   : std::shared_ptr<VorlaExtensionFailureNotifier>(
                                         CreateDefaultFailureNotifier());
  settings->exit_hook = options.exit_hook
                            ? options.exit_hook
                            : std::shared_ptr<VorlaExtensionExitHook>(CreateDefaultExitHook());
  settings->watch_period_ms = options.watch_period_ms;
  settings->hung_after_ms = options.hung_after_ms;
  settings->worker_hung_after_ms = options.worker_hung_after_ms;

  std::shared_ptr<HostTable> table = table_;
  frame_host_ = new VorlaEMSPlayerClientHost(
      [table](const std::string& extension_id, const ipc::IPCMessage& message) {
        return SendThroughTable(*table, extension_id, message);
      });
  settings->frame_host = frame_host_;

  table_->hosts = new VorlaExtensionProcessHostManager(settings);
  event_host_ = new VorlaExtensionEventHost;
  dispatcher_->AddListener(platform::cef::RefPtr<VorlaExtensionIPCListener>(event_host_.get()));
  dispatcher_->AddListener(
      platform::cef::RefPtr<VorlaExtensionIPCListener>(new VorlaExtensionFrameListener(frame_host_)));
  messager_->Start(this);
}

VorlaExtensionSystemManager::~VorlaExtensionSystemManager() {
  Shutdown();
}

void VorlaExtensionSystemManager::OnMessagerStarted(bool started) {
  ReportExtensionEvent("ipc_browser_create", Json::Value());
  if (started)
    ReportExtensionEvent("ipc_browser_create_success", Json::Value());
}

void VorlaExtensionSystemManager::OnRemoteQueueOpening() {
  ReportExtensionEvent("ipc_extension_be_connected", Json::Value());
}

void VorlaExtensionSystemManager::LoadExtension(const std::string& name,
                                                const Json::Value& arguments,
                                                BrowserRef browser) {
  std::lock_guard<std::mutex> guard(table_->lock);
  if (table_->hosts)
    table_->hosts->LoadExtension(name, arguments, std::move(browser));
}

void VorlaExtensionSystemManager::UnLoadExtension(const std::string& name,
                                                  const Json::Value& arguments,
                                                  BrowserRef browser) {
  std::lock_guard<std::mutex> guard(table_->lock);
  if (table_->hosts)
    table_->hosts->UnLoadExtension(name, arguments, std::move(browser));
}

void VorlaExtensionSystemManager::GetExtensionStatus(const std::string& name,
                                                     const Json::Value& arguments,
                                                     BrowserRef browser) {
  std::lock_guard<std::mutex> guard(table_->lock);
  if (table_->hosts)
    table_->hosts->GetExtensionStatus(name, arguments, std::move(browser));
}

void VorlaExtensionSystemManager::CallMethod(const std::string& name,
                                             const Json::Value& arguments,
                                             BrowserRef browser) {
  std::lock_guard<std::mutex> guard(table_->lock);
  if (table_->hosts)
    table_->hosts->CallMethod(name, arguments, std::move(browser));
}

void VorlaExtensionSystemManager::ExtensionCrashTest(const std::string&,
                                                     const Json::Value& arguments,
                                                     BrowserRef) {
  std::lock_guard<std::mutex> guard(table_->lock);
  if (table_->hosts)
    table_->hosts->ExtensionCrashTest(arguments);
}

bool VorlaExtensionSystemManager::Send(const std::string& extension_id,
                                       const ipc::IPCMessage& message) {
  return SendThroughTable(*table_, extension_id, message);
}

void VorlaExtensionSystemManager::AddBrowser(BrowserRef browser) {
  if (event_host_)
    event_host_->AddBrowser(std::move(browser));
}

void VorlaExtensionSystemManager::RemoveBrowser(int browser_id) {
  if (event_host_)
    event_host_->RemoveBrowser(browser_id);
  std::lock_guard<std::mutex> guard(table_->lock);
  if (table_->hosts)
    table_->hosts->RemoveBrowser(browser_id);
}

void VorlaExtensionSystemManager::Shutdown() {
  if (!multi_process_)
    return;
  platform::cef::RefPtr<VorlaExtensionProcessHostManager> released;
  std::vector<pid_t> children;
  {
    std::lock_guard<std::mutex> guard(table_->lock);
    if (!table_->hosts)
      return;
    // The messager stops first: the quit that a channel host sends when it
    // goes then finds no queue. The hosts go before their children end, so
    // no watcher recovers a child ended here.
    messager_->Stop();
    dispatcher_->Clear();
    children = table_->hosts->ChildProcesses();
    table_->hosts->Clear();
    released = table_->hosts;
    table_->hosts = nullptr;
  }
  // The children would end with this process anyway; they end now, before
  // the sweep, because a child still running may make new blocks until it is
  // gone, and a named block made after the sweep would stay in shared memory.
  EndChildProcesses(children);
  // Blocks a child made but never announced carry its pid.
  for (pid_t child : children)
    ipc::RemoveBlocksOfProcess(child);
}

platform::cef::RefPtr<VorlaExtensionProcessHostManager>
VorlaExtensionSystemManager::GetProcessHostManager() {
  std::lock_guard<std::mutex> guard(table_->lock);
  return table_->hosts;
}

platform::cef::RefPtr<VorlaExtensionEventHost> VorlaExtensionSystemManager::GetEventHost() {
  return event_host_;
}

}  // namespace vorla_extension
