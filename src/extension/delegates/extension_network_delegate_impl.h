#ifndef SRC_EXTENSION_DELEGATES_EXTENSION_NETWORK_DELEGATE_IMPL_H_
#define SRC_EXTENSION_DELEGATES_EXTENSION_NETWORK_DELEGATE_IMPL_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/cef/ref_counted.h"
#include "src/extension/delegates/cef_url_request_client_impl.h"
#include "zarn/extension/extension_network_delegate.h"

namespace Corvane {

// Network error codes reported to plug-ins, in the browser framework's form.
enum ExtensionNetworkError {
  kNetErrorFailed = -2,
  kNetErrorAborted = -3,
  kNetErrorTimedOut = -7,
  kNetErrorConnectionRefused = -102,
  kNetErrorNameNotResolved = -105,
};

// HTTP requests of plug-ins, run with libcurl on the delegate's own IO thread.
// Requests share no cookies with the pages.
class ExtensionNetworkDelegateImpl : public platform::cef::RefCounted,
                                     public zarn::extension::IExtensionNetworkDelegate {
 public:
  struct Settings {
    // Defaults: the core services' connect time-out, CA bundle and the
    // plug-in request stall time-out.
    Settings();
    int64_t connect_timeout_ms;
    // A transfer that neither sends nor receives a byte for this long ends
    // with -7.
    int64_t stall_timeout_ms;
    std::string ca_bundle;
  };

  ExtensionNetworkDelegateImpl();
  explicit ExtensionNetworkDelegateImpl(const Settings& settings);

  int StartRequest(const char* url,
                   int url_length,
                   const char* options,
                   int options_length,
                   const char* body,
                   int body_length,
                   RequestClient* client) override;
  void CancelRequest(int id) override;
  void ReleaseRequest(int id) override;

 private:
  class IoThread;
  ~ExtensionNetworkDelegateImpl() override;

  std::mutex lock_;
  int last_request_id_ = 0;
  std::map<int, platform::cef::RefPtr<CefUrlRequestClientImpl>> requests_;
  std::unique_ptr<IoThread> io_thread_;
};

}  // namespace Corvane

#endif  // SRC_EXTENSION_DELEGATES_EXTENSION_NETWORK_DELEGATE_IMPL_H_
