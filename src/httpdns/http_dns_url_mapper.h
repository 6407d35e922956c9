// Rewrites the browser's outgoing http(s) URLs to an HttpDNS address of their
// host, and remembers each rewritten URL with its host, so that sub-requests a
// rewritten page sends to the bare address find their host through the
// referrer. The map is never pruned: every URL rewritten during a page's life
// must stay traceable to its host.
#ifndef SRC_HTTPDNS_HTTP_DNS_URL_MAPPER_H_
#define SRC_HTTPDNS_HTTP_DNS_URL_MAPPER_H_

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace vorla {
namespace network {
class IHttpDNSHelper;
}
}  // namespace vorla

class HttpDNSUrlMapper {
 public:
  // The process-wide mapper over the process's resolver, made on first use.
  static HttpDNSUrlMapper* GetInstance();

  // Reads addresses from |resolver|; null means the process's resolver.
  explicit HttpDNSUrlMapper(vorla::network::IHttpDNSHelper* resolver = nullptr);

  HttpDNSUrlMapper(const HttpDNSUrlMapper&) = delete;
  HttpDNSUrlMapper& operator=(const HttpDNSUrlMapper&) = delete;

  // True when the request goes to |new_url| with a Host header of |host|.
  // For a URL with a host name, |host| is filled even when the answer is false.
  bool GetIpUrl(const std::string& referrer,
                const std::string& url,
                std::string& new_url,
                std::string& host);

  // The host name at the start of |url| (scheme dropped, port left out); empty
  // when there is none.
  static std::string ExtractHost(const std::string& url);
  // The dotted-quad address at the start of |url|; empty when there is none.
  static std::string ExtractIpv4(const std::string& url);
  // |url| with the first occurrence of |host| replaced by |ip|; empty when
  // |host| does not occur.
  static std::string ReplaceHost(const std::string& url,
                                 const std::string& host,
                                 const std::string& ip);

  size_t size();

 private:
  vorla::network::IHttpDNSHelper* resolver();
  // The first key in key order that contains |referrer|; null when none does.
  const std::pair<const std::string, std::string>* FindByReferrer(const std::string& referrer);
  void Remember(const std::string& rewritten, const std::string& host);

  vorla::network::IHttpDNSHelper* resolver_;
  std::mutex map_mutex_;
  // Rewritten URL -> the host name it replaced.
  std::map<std::string, std::string> hosts_by_url_;
  // Every later place where "http" occurs in a key: (the key's text from
  // there, the key). A referrer is a URL, so it begins with "http": a key
  // contains it exactly where one of the key's "http"s begins, which the map
  // above (for the key's start) and this set (for the rest) find by prefix
  // instead of by walking every key.
  std::set<std::pair<std::string, std::string>> keys_by_inner_http_;
};

#endif  // SRC_HTTPDNS_HTTP_DNS_URL_MAPPER_H_
