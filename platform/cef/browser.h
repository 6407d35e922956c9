#ifndef PLATFORM_CEF_BROWSER_H_
#define PLATFORM_CEF_BROWSER_H_

#include "platform/cef/process_message.h"

namespace platform {
namespace cef {

// A handle of one browser (one page view) of the browser process.
class Browser {
 public:
  virtual ~Browser() = default;
  // Unique among the browsers of the process, from 1.
  virtual int GetIdentifier() const = 0;
  // Hands |message| to the page side of the main frame. Any thread: the
  // message is posted to the UI thread; a closed browser loses it.
  virtual void SendProcessMessageToMainFrame(const ProcessMessage& message) = 0;
};

}  // namespace cef
}  // namespace platform

#endif  // PLATFORM_CEF_BROWSER_H_
