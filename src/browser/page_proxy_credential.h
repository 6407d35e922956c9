// The page proxy's per-process credential: only the engine, which the
// browser hands it, gets through; any other local user gets 407.
#ifndef SRC_BROWSER_PAGE_PROXY_CREDENTIAL_H_
#define SRC_BROWSER_PAGE_PROXY_CREDENTIAL_H_

#include <string>

namespace Corvane {
namespace page_proxy {

class ProxyCredential {
 public:
  // A fresh random password; false when the system gives no randomness.
  bool Make();
  // Whether |proxy_authorization| (the header's value) is Basic with this
  // credential; compared in time that does not tell how much matched.
  bool Accepts(const std::string& proxy_authorization) const;
  // The proxy's challenge: a whole 407 answer that closes the connection.
  static std::string Challenge();

  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }

 private:
  std::string user_;
  std::string password_;
};

}  // namespace page_proxy
}  // namespace Corvane

#endif  // SRC_BROWSER_PAGE_PROXY_CREDENTIAL_H_
