// The layer between the engine's request interceptor and the client's request
// hook (OnBeforeResourceLoad). The engine shows the interceptor no request
// headers and no referrer, so the hook sees the origin of the document that
// started the request as its frame URL and referrer. The engine here cannot
// send a request to another URL with the "Host" header of the name the page
// used (it refuses requests that set "Host", and drops headers set on a
// redirect), so requests always keep their URL: only the referrer the hook
// sets is applied. Requests reach HttpDNS addresses through the engine's
// loopback proxy instead.
#ifndef PLATFORM_CEF_REQUEST_HOOK_H_
#define PLATFORM_CEF_REQUEST_HOOK_H_

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/cef/network_request.h"

namespace platform {
namespace cef {

// The page shim's call after each asynchronous XHR or fetch of a classroom
// page: [URL asked for, final URL, HTTP status].
constexpr char kNetworkRequestCall[] = "__zarnNetworkRequest";

class RequestHook {
 public:
  using Hook = std::function<void(NetworkRequest* request)>;

  // The process-wide hook that every profile's interceptor asks.
  static RequestHook* Get();

  // Any thread; |hook| runs for every later request.
  void Set(Hook hook);

  // One request the engine is about to send. |initiator| is the origin of the
  // document that started it (empty when the engine names none),
  // |first_party| the URL of the top document. Returns the referrer to set,
  // empty to leave the engine's own.
  std::string OnRequest(const std::string& method,
                        const std::string& url,
                        const std::string& initiator,
                        const std::string& first_party);

 private:
  std::mutex mutex_;
  // Replaced whole, so that a request runs the hook outside the lock.
  std::shared_ptr<const Hook> hook_;
};

}  // namespace cef
}  // namespace platform

#endif  // PLATFORM_CEF_REQUEST_HOOK_H_
