#ifndef SRC_VORLA_EXTENSION_SYSTEM_PROCESS_VORLA_EXTENSION_CALLBACKS_H_
#define SRC_VORLA_EXTENSION_SYSTEM_PROCESS_VORLA_EXTENSION_CALLBACKS_H_

#include <stdint.h>

#include <functional>
#include <string>

#include "src/vorla_extension_system/ipc/ipc_message.h"
#include "zarn/extension/extension_callbacks.h"

namespace vorla_extension {

// Sends one message to the browser; false when it could not be sent.
using BrowserSender = std::function<bool(const ipc::IPCMessage&)>;

// The answer path of one request in the child: every answer becomes a 2009
// for the request's callback id. Texts are taken up to their NUL, as in the
// browser process, whatever length the plug-in gives.
class ExtensionMethodCallbackImpl : public zarn::extension::IExtensionMethodCallback {
 public:
  // |on_answered| runs after each answer (the manager's bookkeeping).
  ExtensionMethodCallbackImpl(const std::string& extension_id,
                              int32_t callback_id,
                              BrowserSender sender,
                              std::function<void(int32_t)> on_answered);

  void OnFailed(int code, const char* text, int length) override;
  void OnSucceed(const char* text, int length) override;

 private:
  void Answer(int code, const char* text);

  const std::string extension_id_;
  const int32_t callback_id_;
  BrowserSender sender_;
  std::function<void(int32_t)> on_answered_;
};

// The event sink of one extension loaded in the child: each event becomes a
// 2010 to the browser.
class ExtensionEventNotifyImpl : public zarn::extension::IExtensionEventNotify {
 public:
  ExtensionEventNotifyImpl(const std::string& extension_id, BrowserSender sender);

  void OnEvent(const char* event, int event_length, const char* data, int data_length) override;

 private:
  const std::string extension_id_;
  BrowserSender sender_;
};

}  // namespace vorla_extension

#endif  // SRC_VORLA_EXTENSION_SYSTEM_PROCESS_VORLA_EXTENSION_CALLBACKS_H_
