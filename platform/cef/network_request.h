#ifndef PLATFORM_CEF_NETWORK_REQUEST_H_
#define PLATFORM_CEF_NETWORK_REQUEST_H_

#include <strings.h>

#include <map>
#include <string>

namespace platform {
namespace cef {

// The engine's referrer policy that keeps the referrer on every request,
// downgrades included.
constexpr int kReferrerPolicyNeverClearReferrer = 3;

// One outgoing request as the request hook sees and changes it. The engine
// tells the hook neither the request's headers nor its referrer: the frame
// URL and the referrer are the origin of the document that started it, and
// the request starts without headers.
struct NetworkRequest {
  std::string method = "GET";
  std::string url;
  std::string frame_url;
  std::string referrer;
  int referrer_policy = 0;
  std::map<std::string, std::string> headers;

  // Header names compare without case; an absent header is empty.
  std::string GetHeaderByName(const std::string& name) const {
    for (const auto& header : headers) {
      if (strcasecmp(header.first.c_str(), name.c_str()) == 0)
        return header.second;
    }
    return std::string();
  }
  // Replaces any value the header had under another spelling.
  void SetHeaderByName(const std::string& name, const std::string& value) {
    for (auto it = headers.begin(); it != headers.end();) {
      if (strcasecmp(it->first.c_str(), name.c_str()) == 0)
        it = headers.erase(it);
      else
        ++it;
    }
    headers[name] = value;
  }
};

}  // namespace cef
}  // namespace platform

#endif  // PLATFORM_CEF_NETWORK_REQUEST_H_
