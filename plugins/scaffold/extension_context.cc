#include "plugins/scaffold/extension_context.h"

#include "platform/base/shown_text.h"
#include "plugins/scaffold/method_answer.h"

namespace {

// A plug-in's log line names its method, its result and a few ids, and shows
// a page's parameters up to the shown bound. Whatever else a plug-in adds (a
// page's or a peer's text it did not bound) stops here: 20,000 calls with
// 20 KB of parameters each were 400 MB of the host's log.
constexpr size_t kMaxPluginLogLineBytes = 8192;

}  // namespace

ExtensionContext::ExtensionContext() = default;
ExtensionContext::~ExtensionContext() = default;

zarn::extension::IExtensionManager* ExtensionContext::host() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return host_;
}

zarn::extension::IExtensionEventNotify* ExtensionContext::notifier() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return notifier_;
}

bool ExtensionContext::initialized() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return initialized_;
}

void ExtensionContext::WriteLog(int level, const std::string& text) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (!host_)
    return;
  if (auto* api = host_->GetApiDelegate())
    api->WriteLog(level, platform::base::ShownHead(text, kMaxPluginLogLineBytes).c_str());
}

void ExtensionContext::WriteLogTo(int level, const std::string& text, const std::string& logger) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (!host_)
    return;
  if (auto* api = host_->GetApiDelegate()) {
    api->WriteLogTo(level, platform::base::ShownHead(text, kMaxPluginLogLineBytes).c_str(),
                    logger.c_str());
  }
}

bool ExtensionContext::NotifyEvent(const std::string& event, const std::string& data) {
  // Held across the call so that Uninitialize cannot clear the sink while an
  // event is on its way through it.
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (!notifier_)
    return false;
  notifier_->OnEvent(event.c_str(), static_cast<int>(event.size()), data.c_str(),
                     static_cast<int>(data.size()));
  return true;
}

bool ExtensionContext::NotifyNamedEvent(const std::string& name, const std::string& data) {
  return NotifyEvent("{\"event_name\":\"" + scaffold::EscapeJsonText(name) + "\"}", data);
}

void ExtensionContext::Attach(zarn::extension::IExtensionManager* host,
                              zarn::extension::IExtensionEventNotify* notifier) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  host_ = host;
  notifier_ = notifier;
  initialized_ = true;
}

void ExtensionContext::Detach() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  host_ = nullptr;
  notifier_ = nullptr;
  initialized_ = false;
}
