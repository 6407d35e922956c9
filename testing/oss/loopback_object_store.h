#ifndef TESTING_OSS_LOOPBACK_OBJECT_STORE_H_
#define TESTING_OSS_LOOPBACK_OBJECT_STORE_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "testing/http/http_message.h"
#include "testing/http/http_route_options.h"

namespace platform {
namespace base {
class Clock;
}
}  // namespace platform

namespace zarn_testing {

class HttpTestServer;

// The temporary credentials the store accepts, as the STS fixture issues them.
struct OssTestCredentials {
  std::string access_key_id = "STS.testkeyid";
  std::string access_key_secret = "test-secret-Xq7Lr2Vp9Kd4";
  std::string security_token = "test-token-Zm3Nc8Wb5Hj1";
  // Unix milliseconds after which the token is refused.
  int64_t expires_at_ms = 0;
};

// An object store on the loopback HTTP server, path style ("/bucket/key"). A GET
// is served only through a valid signed URL, before its Expires. A PUT
// is accepted only with a valid signature under the test key pair, the issued
// security token before its expiry (by the injected clock), a matching
// Content-MD5 and a Content-Length equal to the body. Refusals and scripted
// failures answer in the service's XML error form with a request id.
class LoopbackObjectStore {
 public:
  struct StoredObject {
    std::string body;
    // Every "x-oss-meta-" header of the PUT, names lower-cased.
    std::map<std::string, std::string> user_metadata;
  };

  // Answers of the store for one PUT, in arrival order.
  struct PutRecord {
    std::string bucket;
    std::string key;
    int status = 0;
    std::string error_code;  // empty when stored
  };

  LoopbackObjectStore(platform::base::Clock* clock, OssTestCredentials credentials);

  // Installs the routes (PUT and GET under "/"). |options| makes every PUT
  // slow or dropped as HttpRouteOptions describes.
  void Install(HttpTestServer* server, HttpRouteOptions put_options = HttpRouteOptions());

  // The next |count| PUTs answer |status| (403 or 500) whatever they carry.
  void FailNextPuts(int status, int count);

  bool HasObject(const std::string& bucket, const std::string& key) const;
  StoredObject Object(const std::string& bucket, const std::string& key) const;
  // Keys of |bucket|, sorted.
  std::vector<std::string> Keys(const std::string& bucket) const;
  std::vector<PutRecord> Puts() const;

  const OssTestCredentials& credentials() const { return credentials_; }

 private:
  HttpResponse HandlePut(const HttpRequest& request);
  HttpResponse HandleGet(const HttpRequest& request);
  HttpResponse Refuse(int status, const std::string& code, const std::string& message);

  platform::base::Clock* clock_;
  const OssTestCredentials credentials_;
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, StoredObject> objects_;
  std::vector<PutRecord> puts_;
  int forced_status_ = 0;
  int forced_count_ = 0;
  std::atomic<uint64_t> next_request_id_{1};
};

// "%XX" sequences decoded; anything else kept as it is.
std::string PercentDecode(const std::string& text);

// An application/x-www-form-urlencoded body decoded as servers decode it ("+" is a blank).
std::map<std::string, std::string> DecodeFormBody(const std::string& body);

// Splits "/bucket/key" (the key percent-decoded). False without both parts.
bool SplitObjectPath(const std::string& path, std::string* bucket, std::string* key);

}  // namespace zarn_testing

#endif  // TESTING_OSS_LOOPBACK_OBJECT_STORE_H_
