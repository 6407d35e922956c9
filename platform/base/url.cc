#include "platform/base/url.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

namespace platform {
namespace base {

namespace {

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

bool SplitUrl(const std::string& url, UrlParts* parts) {
  *parts = UrlParts();
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string::npos || scheme_end == 0)
    return false;
  std::size_t start = scheme_end + 3;
  std::size_t end = url.find_first_of("/?#", start);
  if (end == std::string::npos)
    end = url.size();
  // A user part ends at the last '@' of the authority (a password may hold ':' or '@').
  const std::size_t at = url.rfind('@', end == 0 ? 0 : end - 1);
  if (at != std::string::npos && at >= start)
    start = at + 1;
  std::size_t host_end = end;
  if (start < end && url[start] == '[') {
    const std::size_t bracket = url.find(']', start);
    if (bracket == std::string::npos || bracket >= end)
      return false;
    host_end = bracket + 1;
    if (host_end < end && url[host_end] != ':')
      return false;
  } else {
    const std::size_t colon = url.find(':', start);
    if (colon != std::string::npos && colon < end)
      host_end = colon;
  }
  parts->scheme = Lower(url.substr(0, scheme_end));
  parts->host_begin = start;
  parts->host_end = host_end;
  parts->host = url.substr(start, host_end - start);
  if (host_end < end)
    parts->port = url.substr(host_end + 1, end - host_end - 1);
  return !parts->host.empty();
}

std::string HostOfUrl(const std::string& url) {
  UrlParts parts;
  return SplitUrl(url, &parts) ? Lower(parts.host) : std::string();
}

void SplitHostPort(const std::string& authority, std::string* host, std::string* port) {
  std::size_t colon = std::string::npos;
  if (!authority.empty() && authority[0] == '[') {
    const std::size_t bracket = authority.find(']');
    if (bracket != std::string::npos && bracket + 1 < authority.size() &&
        authority[bracket + 1] == ':') {
      colon = bracket + 1;
    }
  } else {
    colon = authority.rfind(':');
  }
  if (colon == std::string::npos) {
    *host = authority;
    port->clear();
    return;
  }
  *host = authority.substr(0, colon);
  *port = authority.substr(colon + 1);
}

bool IsDottedQuad(const std::string& text) {
  if (text.empty() || text.size() > 15)
    return false;
  in_addr address;
  // glibc's inet_pton takes exactly four decimal parts of 0-255, no leading zeros.
  return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

}  // namespace base
}  // namespace platform
