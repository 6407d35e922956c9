#ifndef SRC_BROWSER_EVENT_NOTIFY_IMPL_H_
#define SRC_BROWSER_EVENT_NOTIFY_IMPL_H_

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/cef/browser.h"
#include "zarn/extension/extension_callbacks.h"

namespace Corvane {

// The event sink of one extension loaded in the browser process: every event
// goes, as "AddListener" [extension id, event, data], to every open browser.
class EventNotifyImpl : public zarn::extension::IExtensionEventNotify {
 public:
  // Starts with the browsers open now.
  EventNotifyImpl(std::string extension_id,
                  const std::map<int, std::shared_ptr<platform::cef::Browser>>& browsers);

  // Any thread. Texts are read up to their NUL.
  void OnEvent(const char* event, int event_length, const char* data, int data_length) override;

  void AddBrowser(std::shared_ptr<platform::cef::Browser> browser);
  void RemoveBrowser(int browser_id);
  const std::string& extension_id() const { return extension_id_; }

 private:
  const std::string extension_id_;
  std::mutex lock_;
  std::map<int, std::shared_ptr<platform::cef::Browser>> browsers_;
};

}  // namespace Corvane

#endif  // SRC_BROWSER_EVENT_NOTIFY_IMPL_H_
