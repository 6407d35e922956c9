/*
 * Fans out the events raised by extension children to the pages of the registered browsers. An
 * event is decoded on the thread that delivers it, moved to the UI thread if it is not there yet,
 * and sent to each browser in the table. The mutex is needed because adding and removing browsers
 * happens on the caller's thread.
 */
#include "src/vorla_extension_system/host/vorla_extension_event_host.h"

#include "platform/cef/process_message.h"
#include "platform/cef/task_runner.h"
#include "src/logging/logging.h"
#include "src/vorla_extension_system/ipc/ipc_content_io.h"

namespace vorla_extension {

void VorlaExtensionEventHost::AddBrowser(std::shared_ptr<platform::cef::Browser> browser) {
  if (!browser)
    return;
  std::lock_guard<std::mutex> guard(lock_);
  // std::move is only a cast here; the pointer is emptied inside the assignment, after the
  // identifier has been read. A browser with an identifier already present replaces the earlier
  // one.
  browsers_[browser->GetIdentifier()] = std::move(browser);
}

void VorlaExtensionEventHost::RemoveBrowser(int browser_id) {
  std::lock_guard<std::mutex> guard(lock_);
  browsers_.erase(browser_id);
}

bool VorlaExtensionEventHost::OnMessageReceived(const ipc::IPCMessage& message) {
  if (message.message_class != ipc::kMessageClassAnswer || message.message_id != ipc::kOnEvent)
    return false;
  ipc::content::Msg_BrowserEventNotifyClientHost_OnEvent_Content body;
  if (!ipc::ReadBody(message.payload, &body)) {
    LOG(WARNING) << "[VorlaExtensionEventHost::OnMessageReceived] unreadable event dropped";
    return false;
  }
  NotifyEvent(body.extension_id, body.event_name, body.event_data);
  return false;
}

void VorlaExtensionEventHost::NotifyEvent(const std::string& extension_id,
                                          const std::string& event_name,
                                          const std::string& event_data) {
  if (!platform::cef::CurrentlyOn(platform::cef::TID_UI)) {
    platform::cef::RefPtr<VorlaExtensionEventHost> self(this);
    // The strings are captured by value because the decoded body is gone once OnMessageReceived
    // returns.
    platform::cef::PostTask(platform::cef::TID_UI, [self, extension_id, event_name, event_data]() {
      self->NotifyEvent(extension_id, event_name, event_data);
    });
    return;
  }
  platform::cef::ProcessMessage message("AddListener");
  message.AppendString(extension_id);
  message.AppendString(event_name);
  message.AppendString(event_data);
  // Sending only posts to the page, so the lock never covers page code.
  std::lock_guard<std::mutex> guard(lock_);
  // Events are not stored: with an empty table this one is lost, and a browser added later does
  // not receive it.
  for (const auto& browser : browsers_)
    browser.second->SendProcessMessageToMainFrame(message);
}

}  // namespace vorla_extension
