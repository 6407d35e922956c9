/*
 * Downloads the update information to a file in up to three attempts, alternating between a URL
 * with the looked-up address and the original one. Each attempt asks the runner for a new body and
 * repeats the lookup. The first success is reported and ends the loop; after the last failure a
 * network diagnosis runs and the error is reported. The caller's texts change only the wording of
 * logs and reports.
 */
#include "pc_update_exe/runner/update_info_fetch.h"

#include "pc_update_exe/report/run_data_reporter.h"
#include "pc_update_exe/runner/check_runner.h"
#include "pc_update_exe/runner/main_runner.h"
#include "pc_update_exe/util/updater_clock.h"
#include "pc_update_exe/util/updater_limits.h"
#include "pc_update_exe/util/updater_log.h"
#include "pc_update_exe/util/updater_utils.h"

namespace runner {

const UpdateInfoFetchTexts kAutoUpgradeFetchTexts = {
    "runner::AutoUpgradeRunner::DownloadUpdateInfo", "download success "};
const UpdateInfoFetchTexts kSilenceFetchTexts = {"runner::SilenceRunner::DownloadFile",
                                                 "download success"};

namespace {

// The loop passes the attempt's index, 0 to 2, while the final report passes the total of 3.
std::string FailureText(const UpdateInfoFetchTexts& texts, int count, int error_code) {
  return std::string(texts.tag) + "download update config count = " + std::to_string(count) +
         "; download result = 0; net error code = " + std::to_string(error_code);
}

}  // namespace

bool FetchUpdateInfo(MainRunner* runner,
                     downloader::HttpConnection* connection,
                     const downloader::AddressLookup& lookup,
                     const std::string& url,
                     const std::string& update_file,
                     const UpdateInfoFetchTexts& texts) {
  RunDataReporter* reporter = RunDataReporter::GetInstance();
  if (downloader::RefusePlainHttp(url, kPhaseReqUpdate)) {
    reporter->Report();
    return false;
  }
  const std::string host = HostOfUrl(url);
  const int kAttempts = 3;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const std::string body = runner->GenerateUpdateInfoPostData();
    const std::string address = host.empty() || !lookup ? std::string() : lookup(host);
    // Without an address, or if the replacement gives nothing, the original URL is used, so a
    // failed lookup does not cost an attempt.
    std::string ip_url = address.empty() ? url : ReplaceHostByIp(url, host, address);
    if (ip_url.empty())
      ip_url = url;
    const std::string text =
        std::string(texts.tag) + " domain_ip is " + address + "update_url_temp:" + ip_url;
    reporter->ReportStatus(kWorkWip, kPhaseReqUpdate, kCodeWip, text, "");
    UpdaterLog(kLogInfo, text);
    bool ok;
    // Attempts 0 and 2 use the address and attempt 1 the domain. The host is passed along with the
    // address URL, which may no longer contain it.
    if (attempt % 2 == 0) {
      UpdaterLog(kLogDebug, "curl download by ip, update_url =  " + ip_url);
      ok = connection->DownloadUpdateInfo(ip_url, body, update_file, host);
    } else {
      UpdaterLog(kLogDebug, "curl download by domain, update_url =  " + url);
      ok = connection->DownloadUpdateInfo(url, body, update_file, "");
    }
    if (ok) {
      UpdaterLog(kLogInfo, std::string(texts.tag) + texts.success);
      reporter->SetStatus(kWorkWip, kPhaseReqUpdate, kCodeSuccess, "Download Update Info Success",
                          "");
      reporter->Report();
      return true;
    }
    UpdaterLog(kLogError, FailureText(texts, attempt, connection->GetErrorCode()));
    // The pause also follows the last failed attempt, before the diagnosis.
    UpdaterSleepMs(GetUpdaterLimits().retry_pause_ms);
  }
  RunNetworkDiagnosis(host);
  const std::string text = FailureText(texts, kAttempts, connection->GetErrorCode());
  reporter->SetStatus(kWorkFail, kPhaseReqUpdate, kCodeNetError, text, "");
  UpdaterLog(kLogError, text);
  reporter->Report();
  return false;
}

}  // namespace runner
