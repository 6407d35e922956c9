/*
 * Holds what is needed to answer one page request and turns each answer into a process message for
 * the main frame of the browser that asked.
 */
#include "src/vorla_extension_system/host/vorla_extension_callback_wrap.h"

#include "platform/cef/process_message.h"

namespace vorla_extension {

VorlaExtensionCallbackWrap::VorlaExtensionCallbackWrap(
    int request_id,
    std::string message_name,
    std::shared_ptr<platform::cef::Browser> browser,
    std::string extension_id)
    : request_id_(request_id),
      message_name_(std::move(message_name)),
      browser_(std::move(browser)),
      extension_id_(std::move(extension_id)) {}

void VorlaExtensionCallbackWrap::SendResult(int code, const std::string& result) const {
  if (!browser_)
    return;
  platform::cef::ProcessMessage message(message_name_);
  // The page gets back its own request number here, not the callback id under which the client
  // host stores this wrap.
  message.AppendInt(request_id_);
  message.AppendInt(code);
  message.AppendString(result);
  browser_->SendProcessMessageToMainFrame(message);
}

int VorlaExtensionCallbackWrap::browser_id() const {
  return browser_ ? browser_->GetIdentifier() : 0;
}

}  // namespace vorla_extension
