// The object-storage client: PutObject over the service's documented HTTP
// request, signed with temporary credentials. One client per credential set;
// a client is used from one thread at a time.
#ifndef PLATFORM_OSS_OSS_CLIENT_H_
#define PLATFORM_OSS_OSS_CLIENT_H_

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {
namespace base {
class Clock;
}

namespace oss {

// Process-wide start and stop of the layer. They never touch libcurl's global
// state, which the transport sets up once for every user in the process.
// InitializeSdk answers false only when the layer cannot run.
bool InitializeSdk();
void ShutdownSdk();
bool IsSdkInitialized();

struct ClientConfiguration {
  int64_t connect_timeout_ms = 10000;
  int64_t total_timeout_ms = 60000;
  std::string ca_bundle;
  std::string ca_folder;
  // Time source of the Date header; null is the system clock.
  platform::base::Clock* clock = nullptr;
  // When set and it becomes true, a running request stops (an outcome that is not ok).
  const std::atomic<bool>* abort = nullptr;
};

// Success, or the service's error: its code, message and request id. A
// failure before any answer has an empty code and the transport's reason as
// message.
struct OssOutcome {
  bool ok = false;
  long status = 0;
  std::string code;
  std::string message;
  std::string request_id;
};

class OssClient {
 public:
  // |endpoint| is "host[:port]" (https) or names its scheme ("http://host:port").
  OssClient(const std::string& endpoint,
            const std::string& access_key_id,
            const std::string& access_key_secret,
            const std::string& security_token,
            const ClientConfiguration& configuration = ClientConfiguration());

  // PUT of |bytes| as object |key| of |bucket|. |extra_headers| are whole
  // "Name: value" lines; "x-oss-" ones enter the signature.
  OssOutcome PutObject(const std::string& bucket,
                       const std::string& key,
                       const std::string& bytes,
                       const std::vector<std::string>& extra_headers = {}) const;

  // PUT of the |length| bytes of the open descriptor |fd| from offset 0,
  // streamed, so memory stays flat for any size. Content-MD5 comes from a first
  // pass over the same descriptor. The descriptor's own offset is not moved.
  OssOutcome PutObjectFromFd(const std::string& bucket,
                             const std::string& key,
                             int fd,
                             const std::vector<std::string>& extra_headers = {}) const;
  // Opens |path| read-only and puts it as PutObjectFromFd does.
  OssOutcome PutObjectFromFile(const std::string& bucket,
                               const std::string& key,
                               const std::string& path,
                               const std::vector<std::string>& extra_headers = {}) const;

  // A GET URL of the object that anyone may fetch until |expires_unix_s|: the
  // query-string signature over "GET\n\n\n<Expires>\n/<bucket>/<key>" with the
  // security token as a signed sub-resource. Empty when the endpoint, bucket,
  // key, key id or secret is empty.
  std::string GenerateSignedGetUrl(const std::string& bucket,
                                   const std::string& key,
                                   int64_t expires_unix_s) const;

  // The object's URL: path style for an IP-literal endpoint
  // (scheme://ip:port/bucket/key), virtual-host style otherwise
  // (scheme://bucket.host/key). The key's path segments are percent-encoded.
  std::string ObjectUrl(const std::string& bucket, const std::string& key) const;

  const std::string& endpoint() const { return endpoint_; }

 private:
  // The signed PUT; the body is |bytes|, or |fd| when it is not -1.
  OssOutcome Put(const std::string& bucket,
                 const std::string& key,
                 const std::string& bytes,
                 int fd,
                 int64_t fd_length,
                 const std::string& content_md5,
                 const std::vector<std::string>& extra_headers) const;

  std::string endpoint_;
  std::string access_key_id_;
  std::string access_key_secret_;
  std::string security_token_;
  ClientConfiguration configuration_;
};

}  // namespace oss
}  // namespace platform

#endif  // PLATFORM_OSS_OSS_CLIENT_H_
