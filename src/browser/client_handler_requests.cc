/*
 * Sets the referrer of local pages' requests, reports completed requests and sends downloads to
 * the save dialog. InstallRequestHook binds OnBeforeResourceLoad to the process's request hook,
 * while completed requests go through DoReportNetworkRequestEvent to the report manager. The page
 * proxy pointer is the one piece of shared state, used to tell whether a URL went by HttpDNS.
 */
#include "src/browser/client_handler_requests.h"

#include "platform/cef/request_hook.h"
#include "src/browser/client_handler.h"
#include "src/browser/em_functions.h"
#include "src/browser/page_proxy.h"
#include "src/logging/logging.h"
#include "src/report/report_manager.h"
#include "src/settings/core_settings.h"

#include <atomic>

namespace Corvane {

namespace {

bool BeginsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// Borrowed: nothing here deletes the proxy, so its owner must set null before destroying it.
std::atomic<PageProxy*> g_page_proxy{nullptr};

}  // namespace

void SetPageProxy(PageProxy* proxy) {
  g_page_proxy = proxy;
}

bool PageRequestUsedHttpDNS(const std::string& url) {
  // The pointer is read once, so the null test and the call use the same value even if
  // SetPageProxy runs in between.
  PageProxy* proxy = g_page_proxy;
  return proxy && proxy->UsedHttpDNS(url);
}

void OnBeforeResourceLoad(platform::cef::NetworkRequest* request,
                          const std::string& service_referrer) {
  const std::string& frame_url = request->frame_url;
  // The test looks at the URL of the frame that makes the request, not at the address requested.
  if (BeginsWith(frame_url, "zarn") || frame_url.find("localhost") != std::string::npos) {
    request->referrer = service_referrer;
    request->referrer_policy = platform::cef::kReferrerPolicyNeverClearReferrer;
  }
}

Json::Value BuildNetworkRequestReport(const std::string& url,
                                      const std::string& origin_url,
                                      int status) {
  // The prefix covers both http and https. The null value returned for other schemes tells
  // DoReportNetworkRequestEvent to send nothing.
  if (!BeginsWith(url, "http"))
    return Json::Value();
  Json::Value report(Json::objectValue);
  report["url"] = origin_url.empty() ? url : origin_url;
  report["use_httpdns"] = origin_url.empty() ? "0" : "1";
  report["code"] = std::to_string(status);
  // 304 counts as success because the cached copy is still valid. Status 404 without an origin URL
  // gives "use_httpdns" "0", "code" "404" and "result" "fail".
  report["result"] = status == 200 || status == 304 ? "success" : "fail";
  return report;
}

void DoReportNetworkRequestEvent(const std::string& url,
                                 const std::string& origin_url,
                                 int status,
                                 ReportManager* reports) {
  const Json::Value report = BuildNetworkRequestReport(url, origin_url, status);
  if (report.isNull() || !reports)
    return;
  if (!origin_url.empty()) {
    LOG(DEBUG) << "[ClientHandler::DoReportNetworkRequestEvent] "
                 << "Use httpdns, event_content: " << StyledJson(report);
  }
  reports->ReportEvent("network_request", report);
}

bool ClientHandler::OnBeforeDownload(const std::string& suggested_name,
                                     std::string* download_path,
                                     bool* show_dialog) {
  LOG(INFO) << "[ClientHandler::OnBeforeDownload] suggested_name = " << suggested_name;
  download_path->clear();
  *show_dialog = true;
  return true;
}

void InstallRequestHook() {
  // The hook holds its own copy of the referrer, so it stays valid after this function returns,
  // and later changes to the settings do not reach it.
  const std::string referrer = settings::GetCoreSettings()->builtins.local_page_referrer;
  platform::cef::RequestHook::Get()->Set(
      [referrer](platform::cef::NetworkRequest* request) {
        OnBeforeResourceLoad(request, referrer);
      });
}

}  // namespace Corvane
