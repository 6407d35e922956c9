#ifndef PLATFORM_CEF_PAGE_CONTEXT_H_
#define PLATFORM_CEF_PAGE_CONTEXT_H_

#include <json/value.h>

#include <cstdint>
#include <string>

#include "platform/cef/process_message.h"

namespace platform {
namespace cef {

// What the page side of the bridge needs from one browser's page: calling the
// page functions it was handed, sending messages to the browser side, and the
// two powers over the page's process. A context is one main-frame document.
class PageContext {
 public:
  virtual ~PageContext() = default;

  // Calls page function |function_id| of document |context_id|; dropped when
  // that document has gone. Calls reach the page in the order made.
  virtual void CallPageFunction(int64_t context_id, int function_id,
                                const Json::Value& arguments) = 0;
  // Posted to the browser side; never handled inside this call.
  virtual void SendToBrowser(const ProcessMessage& message) = 0;
  // Runs |script| in every new document of a frame named |frame_name| of this
  // page whose origin is zarn://classroom.
  virtual void InstallInjectedScript(const std::string& script,
                                     const std::string& frame_name) = 0;
  // Ends the page's render process abnormally (crash test).
  virtual void CrashRenderProcess() = 0;
};

}  // namespace cef
}  // namespace platform

#endif  // PLATFORM_CEF_PAGE_CONTEXT_H_
