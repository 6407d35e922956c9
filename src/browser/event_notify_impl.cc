/*
 * Turns each event into one process message and sends it to the main frame of every browser in a
 * map keyed by browser identifier. The map starts as a copy and is then kept current by AddBrowser
 * and RemoveBrowser; one lock covers sending and both changes.
 */
#include "src/browser/event_notify_impl.h"

namespace Corvane {

EventNotifyImpl::EventNotifyImpl(
    std::string extension_id,
    const std::map<int, std::shared_ptr<platform::cef::Browser>>& browsers)
    : extension_id_(std::move(extension_id)), browsers_(browsers) {}

void EventNotifyImpl::OnEvent(const char* event, int /*event_length*/, const char* data,
                              int /*data_length*/) {
  platform::cef::ProcessMessage message("AddListener");
  message.AppendString(extension_id_);
  message.AppendString(event ? event : "");
  message.AppendString(data ? data : "");
  // Sending only posts, so holding the lock here never calls out into a page.
  std::lock_guard<std::mutex> hold(lock_);
  for (const auto& browser : browsers_)
    browser.second->SendProcessMessageToMainFrame(message);
}

void EventNotifyImpl::AddBrowser(std::shared_ptr<platform::cef::Browser> browser) {
  std::lock_guard<std::mutex> hold(lock_);
  const int id = browser->GetIdentifier();
  browsers_[id] = std::move(browser);
}

void EventNotifyImpl::RemoveBrowser(int browser_id) {
  // Declared before the lock guard, so it is destroyed after it: a last reference dropped here
  // runs the browser's destructor with the lock free.
  std::shared_ptr<platform::cef::Browser> removed;  // released outside the lock
  std::lock_guard<std::mutex> hold(lock_);
  auto found = browsers_.find(browser_id);
  if (found == browsers_.end())
    return;
  removed = std::move(found->second);
  browsers_.erase(found);
}

}  // namespace Corvane
