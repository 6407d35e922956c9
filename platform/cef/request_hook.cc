#include "platform/cef/request_hook.h"

#include <strings.h>

#include <cstring>
#include <utility>

namespace platform {
namespace cef {

namespace {

bool StartsWith(const std::string& text, const char* prefix) {
  return strncasecmp(text.c_str(), prefix, strlen(prefix)) == 0;
}

}  // namespace

RequestHook* RequestHook::Get() {
  // Profiles keep their interceptor until the process ends.
  static RequestHook* hook = new RequestHook();
  return hook;
}

void RequestHook::Set(Hook hook) {
  auto replacement = hook ? std::make_shared<const Hook>(std::move(hook)) : nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  hook_ = std::move(replacement);
}

std::string RequestHook::OnRequest(const std::string& method,
                                   const std::string& url,
                                   const std::string& initiator,
                                   const std::string& first_party) {
  NetworkRequest request;
  request.method = method;
  request.url = url;
  request.frame_url = initiator.empty() ? first_party : initiator;
  request.referrer = request.frame_url;
  const std::string referrer_before = request.referrer;
  std::shared_ptr<const Hook> hook;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    hook = hook_;
  }
  if (hook)
    (*hook)(&request);
  if (request.referrer == referrer_before &&
      request.referrer_policy != kReferrerPolicyNeverClearReferrer) {
    return std::string();
  }
  // The engine has no referrer policy per request: it cancels a request whose
  // Referer an https page could not send to an http URL. Such a request goes
  // out with the engine's own referrer.
  if (StartsWith(request.referrer, "https:") && StartsWith(url, "http:"))
    return std::string();
  return request.referrer;
}

}  // namespace cef
}  // namespace platform
