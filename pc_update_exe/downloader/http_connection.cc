/*
 * Decides which URLs the updater may contact and how a request reaches a given address.
 * RefusePlainHttp is the check made before a transfer and records its own refusal; AddressRequest
 * then yields the URL and the pin to use, with an AddressLookup supplying an address when the URL
 * has none.
 */
#include "pc_update_exe/downloader/http_connection.h"

#include <strings.h>

#include "pc_update_exe/report/run_data_reporter.h"
#include "pc_update_exe/util/updater_log.h"
#include "pc_update_exe/util/updater_utils.h"
#include "platform/base/url.h"
#include "src/httpdns/ihttp_dns_helper.h"

namespace downloader {

AddressLookup DefaultAddressLookup() {
  return [](const std::string& host) {
    vorla::network::IHttpDNSHelper* resolver = HttpDNSHelperInstance();
    return resolver ? resolver->GetIp(host) : std::string();
  };
}

bool RefusePlainHttp(const std::string& url, int phase) {
  if (url.size() > 8 && strncasecmp(url.c_str(), "https://", 8) == 0)
    return false;
  const std::string text = "refused update url without https: " + url;
  UpdaterLog(kLogError, text);
  RunDataReporter::GetInstance()->SetStatus(kWorkFail, phase, kCodeIllegPara, text, "");
  return true;
}

AddressedUrl AddressRequest(const std::string& url,
                            const std::string& host,
                            const AddressLookup& lookup) {
  AddressedUrl result;
  result.url = url;
  platform::base::UrlParts parts;
  if (host.empty() || !platform::base::SplitUrl(url, &parts))
    return result;
  if (parts.port.empty())
    parts.port = parts.scheme == "https" ? "443" : "80";
  std::string address;
  // The name replaces the address only if HostOfUrl returns it unchanged. An https URL without a
  // port then gives the pin host:443:address.
  if (platform::base::IsDottedQuad(parts.host) && HostOfUrl("http://" + host) == host) {
    address = parts.host;
    result.url = url.substr(0, parts.host_begin) + host + url.substr(parts.host_end);
  } else if (parts.host == host && lookup) {
    address = lookup(host);
  }
  // An answer from the lookup that is not IPv4 is dropped, and nothing is pinned.
  if (!address.empty() && platform::base::IsDottedQuad(address))
    result.resolve_pin = host + ":" + parts.port + ":" + address;
  return result;
}

}  // namespace downloader
