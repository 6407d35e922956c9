// The client handler's part in the browser's requests: the referrer that
// local pages send, the rewrite of request URLs to HttpDNS addresses, the
// report of every completed request (and ClientHandler::OnBeforeDownload).
#ifndef SRC_BROWSER_CLIENT_HANDLER_REQUESTS_H_
#define SRC_BROWSER_CLIENT_HANDLER_REQUESTS_H_

#include <json/value.h>

#include <string>

#include "platform/cef/network_request.h"

class ReportManager;

namespace Corvane {

class PageProxy;

// Before a request goes out: a request from a zarn page or a localhost page
// gets |service_referrer| (never cleared). Requests keep their URL: those to
// the hosts HttpDNS maps reach their HttpDNS address through the engine's
// loopback proxy (page_proxy.h), which keeps the name in "Host" (and in the
// TLS name check) as a rewrite of the URL would have.
void OnBeforeResourceLoad(platform::cef::NetworkRequest* request,
                          const std::string& service_referrer);

// The "network_request" record of a completed request to |url| (the URL it
// went to) with HTTP |status|; |origin_url| is the URL the page asked for
// when a rewrite sent it elsewhere, else empty. Null for a URL that is not
// http(s).
Json::Value BuildNetworkRequestReport(const std::string& url,
                                      const std::string& origin_url,
                                      int status);
void DoReportNetworkRequestEvent(const std::string& url,
                                 const std::string& origin_url,
                                 int status,
                                 ReportManager* reports);

// The proxy through which the engine's requests go (null: none, or stopped).
// UI thread.
void SetPageProxy(PageProxy* proxy);
// Whether the page's request to |url| was sent to an HttpDNS address.
bool PageRequestUsedHttpDNS(const std::string& url);

// Installs the request hook with the referrer of the
// process's settings. Once, before the first page loads.
void InstallRequestHook();

}  // namespace Corvane

#endif  // SRC_BROWSER_CLIENT_HANDLER_REQUESTS_H_
