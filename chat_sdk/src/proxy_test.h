// The kit's proxy test as Quillet provides it: one short request through the
// proxy to a test host.
#ifndef QUILLET_PROXY_TEST_H_
#define QUILLET_PROXY_TEST_H_

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "longlink/stn.h"

namespace base_chat {
namespace stn {

// The test host (a host name, or host:port, without a scheme) and the time
// limit of the request; tests point them at a loopback server.
struct ProxyTestSettings {
  static void SetTestHost(const std::string& host);
  static std::string GetTestHost();
  static std::atomic<int64_t> timeoutMs;  // 2000
};

class ProxyTest {
 public:
  // True when a request through exactly `proxy` completed, whatever its
  // status; `testAddresses` is not used.
  bool ProxyIsAvailable(comm::ProxyInfo proxy,
                        const std::string& testHost,
                        const std::vector<std::string>& testAddresses);
};

// The entry Quillet installs in the kit.
bool RunProxyTest(const comm::ProxyInfo& proxy);

}  // namespace stn
}  // namespace base_chat

#endif  // QUILLET_PROXY_TEST_H_
