#ifndef PLATFORM_BASE_URL_H_
#define PLATFORM_BASE_URL_H_

#include <cstddef>
#include <string>

namespace platform {
namespace base {

// The pieces of "scheme://[user@]host[:port][/path][?query][#fragment]".
struct UrlParts {
  std::string scheme;  // lower-cased
  std::string host;    // as written; an IPv6 literal keeps its brackets
  std::string port;    // as written; empty when the URL names none
  // Where `host` lies in the URL, so that a caller can put another host in its place.
  std::size_t host_begin = 0;
  std::size_t host_end = 0;
};

// The one URL splitter of the tree. False when the URL has no "://" or no host.
bool SplitUrl(const std::string& url, UrlParts* parts);

// The host of `url`, lower-cased; empty when SplitUrl fails.
std::string HostOfUrl(const std::string& url);

// "host:port" -> host and port; "[v6]:port" keeps the brackets on the host. A text without a
// port gives an empty port.
void SplitHostPort(const std::string& authority, std::string* host, std::string* port);

// Exactly four decimal parts of 0-255 without leading zeros, nothing before or after
// ("1.2.3.4", never "01.2.3.4", "1.2.3", " 1.2.3.4" or "1.2.3.4.").
bool IsDottedQuad(const std::string& text);

// A host name as a proxy or a script may carry it: 1 to 253 letters, digits, '.', '-'
// and '_' (underscores occur in real names), nothing else.
bool IsHostNameText(const std::string& text);

// A text made fit for a log line: in every URL inside it the query becomes "?…" and any
// user information ("user:password@") goes. A URL runs from its scheme (letters before
// "://") to the next blank, quote, backslash or the end of the text; its fragment stays.
// Everything outside URLs is kept byte for byte.
std::string RedactUrlsForLog(const std::string& text);

// The value of a hexadecimal digit (either case), or -1.
int HexDigitValue(char c);

// `text` with every "%XY" of two hexadecimal digits replaced by its byte; anything else, a lone
// or malformed '%' included, is kept as it is. Decodes once.
std::string PercentDecode(const std::string& text);

}  // namespace base
}  // namespace platform

#endif  // PLATFORM_BASE_URL_H_
