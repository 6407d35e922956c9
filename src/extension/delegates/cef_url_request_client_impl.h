#ifndef SRC_EXTENSION_DELEGATES_CEF_URL_REQUEST_CLIENT_IMPL_H_
#define SRC_EXTENSION_DELEGATES_CEF_URL_REQUEST_CLIENT_IMPL_H_

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/cef/ref_counted.h"
#include "zarn/extension/extension_network_delegate.h"

namespace Corvane {

// The link between one request and the plug-in's receiver. Every call into the
// plug-in happens under the lock, so that once Detach has returned no further
// call reaches it. The lock is recursive: a plug-in may release its request
// from inside its own OnComplete or OnData.
class CefUrlRequestClientImpl : public platform::cef::RefCounted {
 public:
  explicit CefUrlRequestClientImpl(
      zarn::extension::IExtensionNetworkDelegate::RequestClient* client);

  void Detach();
  void OnComplete(int error_code, const std::string& headers);
  void OnData(const void* data, int length);
  void OnProgress(int64_t received, int64_t total);

 private:
  ~CefUrlRequestClientImpl() override = default;

  std::recursive_mutex lock_;
  zarn::extension::IExtensionNetworkDelegate::RequestClient* client_;
};

}  // namespace Corvane

#endif  // SRC_EXTENSION_DELEGATES_CEF_URL_REQUEST_CLIENT_IMPL_H_
