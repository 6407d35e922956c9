// The HttpDNS face that crosses the library boundary by its virtual table:
// callers hold the pointer from HttpDNSHelperInstance and call the six slots
// below, in this order, with the standard library's string and vector layout.
// Changing the order or the argument types breaks every caller already built.
#ifndef SRC_HTTPDNS_IHTTP_DNS_HELPER_H_
#define SRC_HTTPDNS_IHTTP_DNS_HELPER_H_

#include <string>
#include <vector>

namespace vorla {
namespace network {

class IHttpDNSHelper {
 public:
  virtual void Init(const std::string& version,
                    const std::string& tn,
                    bool online,
                    bool async) = 0;
  virtual std::vector<std::string> GetDomains() = 0;
  virtual std::string GetIp(const std::string& host) = 0;
  virtual std::vector<std::string> GetIps(const std::string& host) = 0;
  virtual std::string GetClientIp() = 0;
  virtual int GetStatus() = 0;

 protected:
  // Not virtual and not public: the object belongs to the library, and no
  // caller may delete it through this interface.
  ~IHttpDNSHelper() = default;
};

}  // namespace network
}  // namespace vorla

extern "C" {
// The process's one resolver, made on first use; never freed by callers.
__attribute__((visibility("default"))) vorla::network::IHttpDNSHelper* HttpDNSHelperInstance();
}

#endif  // SRC_HTTPDNS_IHTTP_DNS_HELPER_H_
