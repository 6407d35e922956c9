#include "src/httpdns/http_dns_url_mapper.h"

#include <regex>

#include "platform/base/url.h"
#include "src/httpdns/http_dns_text.h"
#include "src/httpdns/ihttp_dns_helper.h"

namespace {

// Both patterns are anchored at the start and case-sensitive. The host pattern
// takes at most six letters of the last label, so a longer one is cut.
const std::regex& HostPattern() {
  static const std::regex pattern(
      R"(^((http://)|(https://))?([a-zA-Z0-9]([a-zA-Z0-9\-]{0,61}[a-zA-Z0-9])?\.)+[a-zA-Z]{2,6})",
      std::regex::ECMAScript | std::regex::optimize);
  return pattern;
}

const std::regex& Ipv4Pattern() {
  static const std::regex pattern(
      R"(^((http://)|(https://))?((2(5[0-5]|[0-4]\d))|[0-1]?\d{1,2})(\.((2(5[0-5]|[0-4]\d))|[0-1]?\d{1,2})){3})",
      std::regex::ECMAScript | std::regex::optimize);
  return pattern;
}

constexpr char kHttp[] = "http";

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

std::string MatchAfterLastSlash(const std::string& url, const std::regex& pattern) {
  std::smatch match;
  if (!std::regex_search(url, match, pattern))
    return std::string();
  std::string text = match.str(0);
  size_t slash = text.rfind('/');
  return slash == std::string::npos ? text : text.substr(slash + 1);
}

}  // namespace

HttpDNSUrlMapper* HttpDNSUrlMapper::GetInstance() {
  static HttpDNSUrlMapper mapper;
  return &mapper;
}

HttpDNSUrlMapper::HttpDNSUrlMapper(vorla::network::IHttpDNSHelper* resolver)
    : resolver_(resolver) {}

vorla::network::IHttpDNSHelper* HttpDNSUrlMapper::resolver() {
  return resolver_ ? resolver_ : HttpDNSHelperInstance();
}

std::string HttpDNSUrlMapper::ExtractHost(const std::string& url) {
  return MatchAfterLastSlash(url, HostPattern());
}

std::string HttpDNSUrlMapper::ExtractIpv4(const std::string& url) {
  return MatchAfterLastSlash(url, Ipv4Pattern());
}

std::string HttpDNSUrlMapper::ReplaceHost(const std::string& url,
                                          const std::string& host,
                                          const std::string& ip) {
  size_t at = host.empty() ? std::string::npos : url.find(host);
  if (at == std::string::npos)
    return std::string();
  std::string rewritten = url;
  rewritten.replace(at, host.size(), ip);
  return rewritten;
}

bool HttpDNSUrlMapper::GetIpUrl(const std::string& referrer,
                                const std::string& url,
                                std::string& new_url,
                                std::string& host) {
  if (!ExtractIpv4(url).empty()) {
    // A sub-request of a rewritten page: its host is the one remembered for
    // the page that sent it.
    if (referrer.empty())
      return false;
    std::lock_guard<std::mutex> lock(map_mutex_);
    const auto* entry = FindByReferrer(referrer);
    if (!entry)
      return false;
    host = entry->second;
    new_url = url;
    return true;
  }

  host = ExtractHost(url);
  std::string ip = resolver()->GetIp(host);
  // Only a well-formed address may take the host's place in a URL.
  if (!platform::base::IsDottedQuad(ip))
    return false;
  std::string rewritten = ReplaceHost(url, host, ip);
  if (rewritten.empty())
    return false;
  new_url = rewritten;
  std::lock_guard<std::mutex> lock(map_mutex_);
  Remember(rewritten, host);
  return true;
}

const std::pair<const std::string, std::string>* HttpDNSUrlMapper::FindByReferrer(
    const std::string& referrer) {
  if (!StartsWith(referrer, kHttp)) {
    for (const auto& entry : hosts_by_url_) {
      if (entry.first.find(referrer) != std::string::npos)
        return &entry;
    }
    return nullptr;
  }
  // The smallest key that begins with the referrer, then any smaller key that
  // holds it further in.
  const std::string* first = nullptr;
  auto at_start = hosts_by_url_.lower_bound(referrer);
  if (at_start != hosts_by_url_.end() && StartsWith(at_start->first, referrer))
    first = &at_start->first;
  for (auto inner = keys_by_inner_http_.lower_bound({referrer, std::string()});
       inner != keys_by_inner_http_.end() && StartsWith(inner->first, referrer); ++inner) {
    if (!first || inner->second < *first)
      first = &inner->second;
  }
  return first ? &*hosts_by_url_.find(*first) : nullptr;
}

void HttpDNSUrlMapper::Remember(const std::string& rewritten, const std::string& host) {
  if (!hosts_by_url_.insert_or_assign(rewritten, host).second)
    return;  // a later rewrite to the same URL only replaces the host
  for (size_t at = rewritten.find(kHttp, 1); at != std::string::npos;
       at = rewritten.find(kHttp, at + 1))
    keys_by_inner_http_.emplace(rewritten.substr(at), rewritten);
}

size_t HttpDNSUrlMapper::size() {
  std::lock_guard<std::mutex> lock(map_mutex_);
  return hosts_by_url_.size();
}
