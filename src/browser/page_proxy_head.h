// The page proxy's reading of what the engine sends: the request head, the
// target it names and the head that goes on to a plain http upstream, and
// the fixed answers of the proxy itself.
#ifndef SRC_BROWSER_PAGE_PROXY_HEAD_H_
#define SRC_BROWSER_PAGE_PROXY_HEAD_H_

#include <string>
#include <utility>
#include <vector>

namespace Corvane {
namespace page_proxy {

bool EqualsNoCase(const std::string& a, const char* b);
bool StartsWithNoCase(const std::string& text, const char* prefix);
std::string Trim(const std::string& text);

// "host:port" or "[v6]:port" into its parts; the brackets stay off |host|.
// No port gives |default_port|, unless that is 0 (false then).
bool SplitAuthority(const std::string& authority,
                    int default_port,
                    std::string* host,
                    int* port,
                    bool* ipv6);
// "host:port" in lower case, brackets kept for an IPv6 |host|.
std::string HostPortKey(std::string host, int port);

// A whole answer of the proxy that closes the connection.
std::string ErrorAnswer(int code, const char* reason);

struct RequestHead {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  // The first header of that name (any case); empty when absent.
  std::string Header(const char* name) const;
};

// Request line and headers of |head| (which ends with the empty line).
bool ParseHead(const std::string& head, RequestHead* out);

// Where a request goes: a CONNECT's authority, or a plain http request's
// absolute URL, whose head then goes on rewritten for one request on a
// connection of its own.
struct RequestTarget {
  std::string host;
  int port = 0;
  bool ipv6 = false;
  bool plain_http = false;
  // The URL asked for (plain http) or "https://host:port/" (CONNECT).
  std::string url;
  // Plain http: the head for the upstream (origin-form, without the proxy's
  // headers, "Connection: close").
  std::string upstream_head;
};
// False for a target the proxy does not serve (400).
bool ReadTarget(const RequestHead& request, RequestTarget* out);

}  // namespace page_proxy
}  // namespace Corvane

#endif  // SRC_BROWSER_PAGE_PROXY_HEAD_H_
