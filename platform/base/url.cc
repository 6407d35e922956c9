/*
 * Cuts URLs and host texts apart by position, with no general parser, and holds no state between
 * calls. SplitUrl finds the authority between "://" and the first '/', '?' or '#', then narrows it
 * to host and port, and HostOfUrl builds on it. RedactUrlsForLog does its own scan, because it
 * must find URLs inside free text and copy out what surrounds them. The remaining functions check
 * or decode short texts byte by byte.
 */
#include "platform/base/url.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

#include "platform/base/ascii_case.h"

namespace platform {
namespace base {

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
  // An IPv6 literal holds colons of its own, so the port colon counts only directly after the ']'.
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
  parts->scheme = platform::base::ToLowerAscii(url.substr(0, scheme_end));
  parts->host_begin = start;
  parts->host_end = host_end;
  parts->host = url.substr(start, host_end - start);
  if (host_end < end)
    parts->port = url.substr(host_end + 1, end - host_end - 1);
  return !parts->host.empty();
}

std::string HostOfUrl(const std::string& url) {
  UrlParts parts;
  return SplitUrl(url, &parts) ? platform::base::ToLowerAscii(parts.host) : std::string();
}

// host must not be the authority string itself: it is assigned before the port is cut out of
// authority.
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

bool IsHostNameText(const std::string& text) {
  // The longest name DNS allows.
  constexpr size_t kMaxHostNameLength = 253;
  if (text.empty() || text.size() > kMaxHostNameLength)
    return false;
  for (char c : text) {
    // Colons and brackets fail here, so neither "host:port" nor an IPv6 literal passes.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-' || c == '_';
    if (!ok)
      return false;
  }
  return true;
}

bool IsDottedQuad(const std::string& text) {
  if (text.empty() || text.size() > 15)
    return false;
  in_addr address;
  // glibc's inet_pton takes exactly four decimal parts of 0-255, no leading zeros.
  return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

namespace {

bool EndsUrl(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"' || c == '\'' || c == '\\';
}

bool IsAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// One URL, [begin, end) of |text|, with its scheme ending at |separator|.
void AppendRedactedUrl(const std::string& text,
                       std::size_t begin,
                       std::size_t separator,
                       std::size_t end,
                       std::string* out) {
  const std::size_t authority = separator + 3;
  out->append(text, begin, authority - begin);
  std::size_t authority_end = text.find_first_of("/?#", authority);
  if (authority_end == std::string::npos || authority_end > end)
    authority_end = end;
  std::size_t host = authority;
  for (std::size_t i = authority; i < authority_end; ++i) {
    if (text[i] == '@')
      host = i + 1;
  }
  // The searches run over the whole text, so a hit past end belongs to something later and is
  // pulled back to end.
  std::size_t query = text.find('?', host);
  if (query == std::string::npos || query > end)
    query = end;
  std::size_t fragment = text.find('#', host);
  if (fragment == std::string::npos || fragment > end)
    fragment = end;
  // A '?' after the '#' is part of the fragment, not a query. This also makes query equal fragment
  // when there is no query, so no mark is added.
  if (query > fragment)
    query = fragment;
  out->append(text, host, query - host);
  if (query < fragment)
    out->append("?\xE2\x80\xA6");  // "?…"
  out->append(text, fragment, end - fragment);
}

}  // namespace

std::string RedactUrlsForLog(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // Text before copied is already in out; search may run ahead of it.
  std::size_t copied = 0;
  std::size_t search = 0;
  for (;;) {
    const std::size_t separator = text.find("://", search);
    if (separator == std::string::npos)
      break;
    std::size_t begin = separator;
    // Stopping at copied keeps text already written from being written twice.
    while (begin > copied && IsAsciiLetter(text[begin - 1]))
      --begin;
    std::size_t end = separator + 3;
    while (end < text.size() && !EndsUrl(text[end]))
      ++end;
    // With no letter before "://" this is no URL. copied stays put, so the skipped text goes out
    // with the next append.
    if (begin == separator) {
      search = separator + 3;
      continue;
    }
    out.append(text, copied, begin - copied);
    AppendRedactedUrl(text, begin, separator, end, &out);
    copied = end;
    search = end;
  }
  out.append(text, copied, std::string::npos);
  return out;
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

std::string PercentDecode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must exist, so "%4" at the end of the text is kept. "%41" gives 4 * 16 + 1 = 65,
    // 'A'.
    const int high = text[i] == '%' && i + 2 < text.size() ? HexDigitValue(text[i + 1]) : -1;
    const int low = high >= 0 ? HexDigitValue(text[i + 2]) : -1;
    if (low >= 0) {
      out.push_back(static_cast<char>(high * 16 + low));
      // Skips the two digits; output is not read again, so "%2541" becomes "%41" and stays so.
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace base
}  // namespace platform
