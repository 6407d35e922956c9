/*
 * Turns what a plug-in says through plain C strings into messages for the browser. Success and
 * failure both run through Answer, which stamps the request's stored ids on the body, sends it and
 * then tells the manager that an answer came. Events take the same path of build and send, but
 * have no callback id and no bookkeeping after them.
 */
#include "src/vorla_extension_system/process/vorla_extension_callbacks.h"

#include <utility>

#include "src/vorla_extension_system/ipc/ipc_content_io.h"

namespace vorla_extension {
namespace {

std::string TextUpToNul(const char* text) {
  // Building a std::string from a null pointer is undefined, so null becomes empty. A text "ab",
  // NUL, "cd" given with length 5 yields "ab".
  return text ? std::string(text) : std::string();
}

}  // namespace

ExtensionMethodCallbackImpl::ExtensionMethodCallbackImpl(const std::string& extension_id,
                                                         int32_t callback_id,
                                                         BrowserSender sender,
                                                         std::function<void(int32_t)> on_answered)
    : extension_id_(extension_id),
      callback_id_(callback_id),
      sender_(std::move(sender)),
      on_answered_(std::move(on_answered)) {}

void ExtensionMethodCallbackImpl::OnFailed(int code, const char* text, int /*length*/) {
  Answer(code, text);
}

void ExtensionMethodCallbackImpl::OnSucceed(const char* text, int /*length*/) {
  // Success has no code argument and travels as 0, while OnFailed(3, "{}", 2) travels as 3.
  Answer(0, text);
}

void ExtensionMethodCallbackImpl::Answer(int code, const char* text) {
  ipc::content::ContentMethodCallBack body;
  body.extension_id = extension_id_;
  body.callback_id = callback_id_;
  body.code = code;
  body.result = TextUpToNul(text);
  ipc::IPCMessage message;
  if (ipc::BuildMethodCallBack(body, &message) && sender_)
    sender_(message);
  // Runs even when nothing was built or sent, so the manager's bookkeeping follows the plug-in's
  // answers and not the channel's state. Load, unload and status requests pass a null function
  // here.
  if (on_answered_)
    on_answered_(callback_id_);
}

ExtensionEventNotifyImpl::ExtensionEventNotifyImpl(const std::string& extension_id,
                                                   BrowserSender sender)
    : extension_id_(extension_id), sender_(std::move(sender)) {}

void ExtensionEventNotifyImpl::OnEvent(const char* event,
                                       int /*event_length*/,
                                       const char* data,
                                       int /*data_length*/) {
  ipc::content::Msg_BrowserEventNotifyClientHost_OnEvent_Content body;
  body.extension_id = extension_id_;
  body.event_name = TextUpToNul(event);
  body.event_data = TextUpToNul(data);
  ipc::IPCMessage message;
  if (ipc::BuildOnEvent(body, &message) && sender_)
    sender_(message);
}

}  // namespace vorla_extension
