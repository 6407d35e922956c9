/*
 * Routes each request about an extension to the host of the process that the configuration assigns
 * to that extension, so extensions of one process share one entry in hosts_. A load makes a
 * missing host and then passes the request on; the other requests only look a host up. When none
 * is found, a page's request is answered here, while a crash test is only logged and Send returns
 * false. Entries stay in the map after an unload, until Clear empties it.
 */
#include "src/vorla_extension_system/host/vorla_extension_process_host_manager.h"

#include "src/extension/host/extension_manager_impl.h"
#include "src/logging/logging.h"
#include "src/vorla_extension_system/host/vorla_extension_callback_wrap.h"

namespace vorla_extension {
namespace {

// Gives an empty string instead of failing when the list is no array, is too short or holds
// another type there. The isString test matters because asString would turn a number into text:
// [7, 12] gives an empty string for index 1, not "12".
std::string ItemString(const Json::Value& list, Json::ArrayIndex index) {
  if (!list.isArray() || index >= list.size() || !list[index].isString())
    return std::string();
  return list[index].asString();
}

// Answers a request that no child will see, the way the in-process host
// answers for an extension that is not loaded: {"<extension id>": value}.
void AnswerWithoutChild(const std::string& name,
                        const Json::Value& list,
                        const std::shared_ptr<platform::cef::Browser>& browser,
                        int code,
                        const Json::Value& value) {
  // A missing or non-integer request id becomes 0, since asInt throws on a value it can't convert.
  // For the list [7, "abc"] and the value false, request 7 is answered with {"abc": false}.
  const int request_id =
      list.isArray() && list.size() > 0 && list[0].isInt() ? list[0].asInt() : 0;
  const std::string extension_id = ItemString(list, 1);
  Json::Value answer(Json::objectValue);
  answer[extension_id] = value;
  platform::cef::RefPtr<VorlaExtensionCallbackWrap> wrap(
      new VorlaExtensionCallbackWrap(request_id, name, browser, extension_id));
  wrap->SendResult(code, answer.toStyledString());
}

}  // namespace

VorlaExtensionProcessHostManager::VorlaExtensionProcessHostManager(
    std::shared_ptr<const VorlaExtensionHostSettings> settings)
    : settings_(std::move(settings)) {}

// The result is the key of hosts_. For an extension that no process is configured for it is
// kInvalidProcessId, which LoadExtension tests before it makes a host.
std::string VorlaExtensionProcessHostManager::ProcessNameOf(
    const std::string& extension_id) const {
  return settings_->process_configs.GetProcessIdForExtension(extension_id);
}

// The test is per process, not per extension: if "a" and "b" are both configured for process "p",
// loading "a" makes the host and the answer for "b" is then false.
bool VorlaExtensionProcessHostManager::ShouldNeedCreateChildProcess(
    const std::string& extension_id) const {
  return hosts_.count(ProcessNameOf(extension_id)) == 0;
}

// Returns null when the process has no host, and never makes one. The reference returned keeps the
// host alive for the caller even if Clear empties the map meanwhile.
platform::cef::RefPtr<VorlaExtensionProcessHost> VorlaExtensionProcessHostManager::GetProcessHost(
    const std::string& extension_id) const {
  auto found = hosts_.find(ProcessNameOf(extension_id));
  return found == hosts_.end() ? nullptr : found->second;
}

platform::cef::RefPtr<VorlaExtensionProcessHost>
VorlaExtensionProcessHostManager::GetOrCreateProcessHost(const std::string& extension_id) {
  const std::string process_name = ProcessNameOf(extension_id);
  auto found = hosts_.find(process_name);
  if (found != hosts_.end())
    return found->second;
  platform::cef::RefPtr<VorlaExtensionProcessHost> host(
      new VorlaExtensionProcessHost(process_name, settings_));
  hosts_[process_name] = host;
  return host;
}

void VorlaExtensionProcessHostManager::LoadExtension(const std::string& name,
                                                     const Json::Value& list,
                                                     BrowserRef browser) {
  const std::string extension_id = ItemString(list, 1);
  // No configuration names the extension: a child of no process would never
  // connect and the page would wait for good.
  if (ProcessNameOf(extension_id) == Corvane::VorlaExtensionProcessConfigSet::kInvalidProcessId) {
    LOG(ERROR) << "[VorlaExtensionProcessHostManager::LoadExtension] "
               << "[load] Load Failed: no extension process is configured for " << extension_id;
    AnswerWithoutChild(name, list, browser, Corvane::kExtensionHostNoManager, false);
    return;
  }
  if (ShouldNeedCreateChildProcess(extension_id))
    GetOrCreateProcessHost(extension_id);
  LoadExtensionInternall(name, list, std::move(browser));
}

void VorlaExtensionProcessHostManager::LoadExtensionInternall(const std::string& name,
                                                              const Json::Value& list,
                                                              BrowserRef browser) {
  const std::string extension_id = ItemString(list, 1);
  platform::cef::RefPtr<VorlaExtensionProcessHost> host = GetProcessHost(extension_id);
  if (!host) {
    LOG(ERROR) << "[VorlaExtensionProcessHostManager::LoadExtensionInternall] "
               << "[load] Load Failed: vorla_extension_process_host does not exist: "
               << extension_id;
    AnswerWithoutChild(name, list, browser, Corvane::kExtensionHostNoManager, false);
    return;
  }
  host->LoadExtension(name, list, std::move(browser));
}

// A request for an extension whose process was never loaded is answered at
// once, so that no page waits for good: an unload that had nothing to unload
// failed (1001, no extension host), a status query answers "" (not loaded),
// as the in-process host does.
void VorlaExtensionProcessHostManager::UnLoadExtension(const std::string& name,
                                                       const Json::Value& list,
                                                       BrowserRef browser) {
  const std::string extension_id = ItemString(list, 1);
  platform::cef::RefPtr<VorlaExtensionProcessHost> host = GetProcessHost(extension_id);
  if (!host) {
    LOG(ERROR) << "[VorlaExtensionProcessHostManager::UnLoadExtension] "
               << "Unload Failed: vorla_extension_process_host does not exist: " << extension_id;
    AnswerWithoutChild(name, list, browser, Corvane::kExtensionHostNoManager, false);
    return;
  }
  // The host stays in hosts_ after its extension is unloaded, so a later load for the same process
  // reuses it.
  host->UnLoadExtension(name, list, std::move(browser));
}

void VorlaExtensionProcessHostManager::GetExtensionStatus(const std::string& name,
                                                          const Json::Value& list,
                                                          BrowserRef browser) {
  const std::string extension_id = ItemString(list, 1);
  platform::cef::RefPtr<VorlaExtensionProcessHost> host = GetProcessHost(extension_id);
  if (!host) {
    LOG(ERROR) << "[VorlaExtensionProcessHostManager::GetExtensionStatus]"
               << " GetStatus Failed: vorla_extension_process_host does not exist: "
               << extension_id;
    // Code 0, unlike the failure codes of the other requests: having no host is a valid status to
    // report, though it is logged as an error.
    AnswerWithoutChild(name, list, browser, 0, std::string());
    return;
  }
  host->GetExtensionStatus(name, list, std::move(browser));
}

void VorlaExtensionProcessHostManager::CallMethod(const std::string& name,
                                                  const Json::Value& list,
                                                  BrowserRef browser) {
  const std::string extension_id = ItemString(list, 1);
  platform::cef::RefPtr<VorlaExtensionProcessHost> host = GetProcessHost(extension_id);
  if (!host) {
    LOG(ERROR) << "[VorlaExtensionProcessHostManager::CallMethod] "
               << "CallMethod Failed: vorla_extension_process_host does not exist: "
               << extension_id;
    // Load and unload answer kExtensionHostNoManager for a missing host; a call answers
    // kExtensionNotLoaded instead.
    AnswerWithoutChild(name, list, browser, Corvane::kExtensionNotLoaded, false);
    return;
  }
  host->CallMethod(name, list, std::move(browser));
}

void VorlaExtensionProcessHostManager::ExtensionCrashTest(const Json::Value& list) {
  const std::string extension_id = ItemString(list, 0);
  platform::cef::RefPtr<VorlaExtensionProcessHost> host = GetProcessHost(extension_id);
  if (!host) {
    LOG(ERROR) << "[VorlaExtensionProcessHostManager::ExtensionCrashTest] "
               << "CrashTest Failed: vorla_extension_process_host does not exist: "
               << extension_id;
    return;
  }
  host->ExtensionCrashTest(list);
}

// False means either that the process has no host or that the host's own Send returned false; only
// the first case is logged here.
bool VorlaExtensionProcessHostManager::Send(const std::string& extension_id,
                                            const ipc::IPCMessage& message) {
  platform::cef::RefPtr<VorlaExtensionProcessHost> host = GetProcessHost(extension_id);
  if (!host) {
    LOG(ERROR) << "[VorlaExtensionProcessHostManager::Send] "
               << "SendMessage Failed: vorla_extension_process_host does not exist: "
               << extension_id;
    return false;
  }
  return host->Send(message);
}

void VorlaExtensionProcessHostManager::RemoveBrowser(int browser_id) {
  for (auto& host : hosts_)
    host.second->RemoveBrowser(browser_id);
}

std::vector<pid_t> VorlaExtensionProcessHostManager::ChildProcesses() const {
  std::vector<pid_t> children;
  for (const auto& host : hosts_) {
    // Only positive ids stand for one child; 0 or a negative value passed on to kill() would
    // address a process group or more.
    if (host.second && host.second->child_process() > 0)
      children.push_back(host.second->child_process());
  }
  return children;
}

void VorlaExtensionProcessHostManager::Clear() {
  // The swap empties hosts_ before the first host is released, so code that runs in a host's
  // destructor and comes back here finds an empty map, not one half destroyed. A host that
  // something else still references outlives this call.
  std::map<std::string, platform::cef::RefPtr<VorlaExtensionProcessHost>> dropped;
  dropped.swap(hosts_);
}

}  // namespace vorla_extension
