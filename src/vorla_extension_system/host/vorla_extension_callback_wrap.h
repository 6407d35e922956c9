#ifndef SRC_VORLA_EXTENSION_SYSTEM_HOST_VORLA_EXTENSION_CALLBACK_WRAP_H_
#define SRC_VORLA_EXTENSION_SYSTEM_HOST_VORLA_EXTENSION_CALLBACK_WRAP_H_

#include <memory>
#include <string>

#include "platform/cef/browser.h"
#include "platform/cef/ref_counted.h"

namespace vorla_extension {

// The page's side of one request: where its answers go.
class VorlaExtensionCallbackWrap : public platform::cef::RefCounted {
 public:
  VorlaExtensionCallbackWrap(int request_id,
                             std::string message_name,
                             std::shared_ptr<platform::cef::Browser> browser,
                             std::string extension_id);

  // Sends [request id, code, result] under the request's message name to the
  // page; nothing without a browser.
  void SendResult(int code, const std::string& result) const;

  int request_id() const { return request_id_; }
  const std::string& message_name() const { return message_name_; }
  const std::string& extension_id() const { return extension_id_; }
  // 0 without a browser.
  int browser_id() const;

 protected:
  ~VorlaExtensionCallbackWrap() override = default;

 private:
  const int request_id_;
  const std::string message_name_;
  const std::shared_ptr<platform::cef::Browser> browser_;
  const std::string extension_id_;
};

}  // namespace vorla_extension

#endif  // SRC_VORLA_EXTENSION_SYSTEM_HOST_VORLA_EXTENSION_CALLBACK_WRAP_H_
