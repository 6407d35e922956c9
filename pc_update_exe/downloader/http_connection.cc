#include "pc_update_exe/downloader/http_connection.h"

#include "pc_update_exe/util/updater_utils.h"
#include "src/httpdns/ihttp_dns_helper.h"

namespace downloader {

namespace {

struct UrlParts {
  std::string scheme;
  size_t host_begin = 0;
  size_t host_end = 0;
  std::string host;
  std::string port;
};

bool SplitUrl(const std::string& url, UrlParts* parts) {
  size_t scheme_end = url.find("://");
  if (scheme_end == std::string::npos)
    return false;
  parts->scheme = url.substr(0, scheme_end);
  size_t start = scheme_end + 3;
  size_t end = url.find_first_of("/?#", start);
  if (end == std::string::npos)
    end = url.size();
  size_t at = url.rfind('@', end);
  if (at != std::string::npos && at >= start)
    start = at + 1;
  size_t colon = url.find(':', start);
  size_t host_end = colon != std::string::npos && colon < end ? colon : end;
  parts->host_begin = start;
  parts->host_end = host_end;
  parts->host = url.substr(start, host_end - start);
  if (host_end < end)
    parts->port = url.substr(host_end + 1, end - host_end - 1);
  if (parts->port.empty())
    parts->port = parts->scheme == "https" ? "443" : "80";
  return !parts->host.empty();
}

}  // namespace

AddressLookup DefaultAddressLookup() {
  return [](const std::string& host) {
    vorla::network::IHttpDNSHelper* resolver = HttpDNSHelperInstance();
    return resolver ? resolver->GetIp(host) : std::string();
  };
}

AddressedUrl AddressRequest(const std::string& url,
                            const std::string& host,
                            const AddressLookup& lookup) {
  AddressedUrl result;
  result.url = url;
  UrlParts parts;
  if (host.empty() || !SplitUrl(url, &parts))
    return result;
  std::string address;
  if (IsDottedIpv4(parts.host) && HostOfUrl("http://" + host) == host) {
    address = parts.host;
    result.url = url.substr(0, parts.host_begin) + host + url.substr(parts.host_end);
  } else if (parts.host == host && lookup) {
    address = lookup(host);
  }
  if (!address.empty() && IsDottedIpv4(address))
    result.resolve_pin = host + ":" + parts.port + ":" + address;
  return result;
}

}  // namespace downloader
