/*
 * Makes the random password the engine must present and checks a request's "Proxy-Authorization"
 * value against it. Make has to succeed before Accepts can return true, since an empty password
 * refuses everything.
 */
#include "src/browser/page_proxy_credential.h"

#include <errno.h>
#include <sys/random.h>

#include <vector>

#include "platform/base/base64.h"
#include "src/browser/page_proxy_head.h"

namespace Corvane {
namespace page_proxy {

namespace {

constexpr char kRealm[] = "zarn";
constexpr char kUser[] = "zarn";
// 128 bits: no local process can guess it while the client runs.
constexpr std::size_t kPasswordBytes = 16;

// The loop runs over the whole expected text and ORs the differences together, so an early
// mismatch does not end it sooner.
bool SameSecret(const std::string& offered, const std::string& expected) {
  unsigned char difference = offered.size() == expected.size() ? 0 : 1;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const char c = i < offered.size() ? offered[i] : 0;
    difference |= static_cast<unsigned char>(c ^ expected[i]);
  }
  return difference == 0;
}

// getrandom may be interrupted or return fewer bytes than asked, so it is called until the buffer
// is full. |out| changes only on success; 16 bytes give 32 digits.
bool RandomHex(std::size_t bytes, std::string* out) {
  std::vector<unsigned char> buffer(bytes);
  std::size_t filled = 0;
  while (filled < bytes) {
    const ssize_t n = getrandom(buffer.data() + filled, bytes - filled, 0);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    filled += static_cast<std::size_t>(n);
  }
  static const char kHex[] = "0123456789abcdef";
  out->clear();
  for (unsigned char b : buffer) {
    out->push_back(kHex[b >> 4]);
    out->push_back(kHex[b & 15]);
  }
  return true;
}

}  // namespace

bool ProxyCredential::Make() {
  if (!RandomHex(kPasswordBytes, &password_))
    return false;
  user_ = kUser;
  return true;
}

bool ProxyCredential::Accepts(const std::string& proxy_authorization) const {
  // The prefix test must come first, as substr(6) throws on a shorter value.
  return !password_.empty() && StartsWithNoCase(proxy_authorization, "Basic ") &&
         SameSecret(Trim(proxy_authorization.substr(6)),
                    platform::base::Base64Encode(user_ + ":" + password_));
}

std::string ProxyCredential::Challenge() {
  return std::string("HTTP/1.1 407 Proxy Authentication Required\r\n") +
         "Proxy-Authenticate: Basic realm=\"" + kRealm + "\"\r\n" +
         "Content-Length: 0\r\nConnection: close\r\nProxy-Connection: close\r\n\r\n";
}

}  // namespace page_proxy
}  // namespace Corvane
