// The client handler's part in the browser's requests: the referrer that
// local pages send, the rewrite of request URLs to HttpDNS addresses, the
// report of every completed request (and ClientHandler::OnBeforeDownload).
#ifndef SRC_BROWSER_CLIENT_HANDLER_REQUESTS_H_
#define SRC_BROWSER_CLIENT_HANDLER_REQUESTS_H_

#include <json/value.h>

#include <string>

#include "platform/cef/network_request.h"

class HttpDNSUrlMapper;
class ReportManager;

namespace Corvane {

// Before a request goes out: a request from a zarn page or a localhost page
// gets |service_referrer| (never cleared); an http(s) request without
// "Vorla-Origin-URL" and without a non-empty "disable-httpdns" goes to the
// address |mapper| gives for its host, with "Vorla-Origin-URL" (the URL asked
// for) and "Host" (its host name), where the engine can carry that.
void OnBeforeResourceLoad(platform::cef::NetworkRequest* request,
                          HttpDNSUrlMapper* mapper,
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

// Installs the request hook over the process's mapper and the referrer of the
// process's settings. Once, before the first page loads.
void InstallRequestHook();

}  // namespace Corvane

#endif  // SRC_BROWSER_CLIENT_HANDLER_REQUESTS_H_
