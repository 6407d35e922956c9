// Text checks and splitting shared by the resolver, its cache file and the URL
// mapper. Network answers end up in page URLs and signed queries, so every
// address and host name is checked here before it is kept.
#ifndef SRC_HTTPDNS_HTTP_DNS_TEXT_H_
#define SRC_HTTPDNS_HTTP_DNS_TEXT_H_

#include <string>
#include <vector>

namespace vorla {
namespace network {

// "a,b" -> {"a", "b"}. An empty text gives no pieces; two adjacent commas, or a
// trailing comma, give an empty piece (cache files written by older clients
// hold such entries and must load the same way).
std::vector<std::string> SplitText(const std::string& text, char separator);

// The pieces joined by ",", without a trailing comma.
std::string JoinText(const std::vector<std::string>& pieces);

// A dotted quad (platform::base::IsDottedQuad), optionally followed by ":" and a port (1..65535).
bool IsAddressWithPort(const std::string& text);

// A plain DNS name: letters, digits, '-' and '.', at most 253 characters.
bool IsPlainHostName(const std::string& text);

}  // namespace network
}  // namespace vorla

#endif  // SRC_HTTPDNS_HTTP_DNS_TEXT_H_
