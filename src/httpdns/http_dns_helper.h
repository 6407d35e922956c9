// The resolver's face: forwards each operation of the interface to the
// resolver it owns.
#ifndef SRC_HTTPDNS_HTTP_DNS_HELPER_H_
#define SRC_HTTPDNS_HTTP_DNS_HELPER_H_

#include <memory>
#include <string>
#include <vector>

#include "src/httpdns/ihttp_dns_helper.h"

namespace vorla {
namespace network {

class HttpDNSHelperPrivate;

class HttpDNSHelper : public IHttpDNSHelper {
 public:
  // A resolver that takes the process's core settings at Init.
  HttpDNSHelper();
  explicit HttpDNSHelper(std::unique_ptr<HttpDNSHelperPrivate> resolver);

  void Init(const std::string& version, const std::string& tn, bool online, bool async) override;
  std::vector<std::string> GetDomains() override;
  std::string GetIp(const std::string& host) override;
  std::vector<std::string> GetIps(const std::string& host) override;
  std::string GetClientIp() override;
  int GetStatus() override;

  // Stops the resolver and joins its threads.
  virtual ~HttpDNSHelper();

  HttpDNSHelper(const HttpDNSHelper&) = delete;
  HttpDNSHelper& operator=(const HttpDNSHelper&) = delete;

  HttpDNSHelperPrivate* resolver() { return d_.get(); }

  // The browser process's start-up of the resolver: Init of the instance with
  // the program's version, the tn and the environment from the core settings,
  // asynchronously, then one log line of what the cache supplied. Always true.
  static bool Initialize();

 private:
  std::unique_ptr<HttpDNSHelperPrivate> d_;
};

// The host names the process's cache file held when it was last written,
// whatever its age, unless it says the service is disabled: the hosts whose
// requests the browser's engine sends through its page proxy. Read once at
// start, before the resolver runs.
std::vector<std::string> CachedHttpDNSDomains();

// Stops the process's resolver, if one was made: every transfer ends and every
// thread is joined. The core services' shutdown calls it; otherwise the
// instance's destruction at exit does the same.
void StopHttpDNS();

}  // namespace network
}  // namespace vorla

#endif  // SRC_HTTPDNS_HTTP_DNS_HELPER_H_
