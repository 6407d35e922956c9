/*
 * Gets one package onto disk and proves it before anything unpacks it. Fetch picks the file name
 * and asks DownloadAny for the bytes; that walks the URLs through DownloadFile, which retries
 * through Attempt until a connection succeeds or the cancel flag is set. VerifyPackageFile then
 * decides whether the result counts. The two connections report percentages back through
 * OnDownloadProgress, which adds the stage that Fetch stored beforehand. Outcomes go to the
 * process-wide RunDataReporter as well as into the return value.
 */
#include "pc_update_exe/runner/package_download_stage.h"

#include <unistd.h>

#include <functional>
#include <utility>

#include "pc_update_exe/app/main_application.h"
#include "pc_update_exe/app/update_info_manager.h"
#include "pc_update_exe/downloader/http_connection_curl.h"
#include "pc_update_exe/downloader/http_connection_win.h"
#include "pc_update_exe/report/run_data_reporter.h"
#include "pc_update_exe/util/updater_log.h"
#include "pc_update_exe/util/updater_utils.h"
#include "platform/base/sleeper.h"
#include "platform/os/named_marker.h"

namespace runner {

// The two sums are compared as text, so |expected| must be spelled exactly as CalcFileMd5 writes
// it, letter case included. |actual| is filled on both outcomes, which lets the caller log the sum
// of a file that is already deleted.
bool VerifyPackageFile(const std::string& file, const std::string& expected, std::string* actual) {
  *actual = CalcFileMd5(file);
  if (*actual == expected)
    return true;
  unlink(file.c_str());
  return false;
}

// |cancel| is kept as a pointer and read throughout, so the flag must outlive the stage. sleeper_
// is initialised from real_sleeper_, which works only while real_sleeper_ is declared first in the
// class.
PackageDownloadStage::PackageDownloadStage(const std::atomic<bool>* cancel, StageProgress progress)
    : cancel_(cancel),
      progress_(std::move(progress)),
      real_sleeper_(new platform::base::RealSleeper()),
      sleeper_(real_sleeper_.get()),
      lookup_(downloader::DefaultAddressLookup()),
      win_connection_(new downloader::HttpConnectionWin()),
      curl_connection_(new downloader::HttpConnectionCurl()) {
  // Both connections watch the flag that the retry loop reads, so one store stops a running
  // transfer as well as the attempts after it.
  win_connection_->set_abort_flag(cancel_);
  curl_connection_->set_abort_flag(cancel_);
}

PackageDownloadStage::~PackageDownloadStage() = default;

void PackageDownloadStage::set_sleeper_for_testing(platform::base::Sleeper* sleeper) {
  sleeper_ = sleeper ? sleeper : real_sleeper_.get();
}

void PackageDownloadStage::OnDownloadProgress(int percent) {
  // An empty callback is allowed; calling it unchecked would throw std::bad_function_call.
  if (progress_)
    progress_(progress_stage_, percent);
}

int PackageDownloadStage::Fetch(const PackageInfo& package, const UpgradeRun& run) {
  app::MainApplication* application = app::MainApplication::GetInstance();
  RunDataReporter* reporter = RunDataReporter::GetInstance();
  // Set before any transfer starts, because the connections pass only a percentage and
  // OnDownloadProgress takes the stage from here.
  progress_stage_ = run.patch() ? kStagePatchDownload : kStageFullDownload;
  const std::string file = run.PackageFile(package.download_url);
  UpdaterLog(kLogInfo, "UpgradeCommonRunner::DownloadUpdatePackage download start");
  // Held on every way out of this step and released with it; the client's
  // start-up reads it to tell a background download from an open updater.
  std::unique_ptr<platform::os::NamedMarker> marker;
  if (run.silent)
    platform::os::NamedMarker::Hold("update_download" + application->product_tn_, &marker);
  app::UpdateInfoManager* manager = application->GetUpdateInfoManager();
  const bool complete =
      package.kind == PackageInfo::kFull ? manager->full_found() : manager->patch_found();
  // With a package the manager already found, both the transfer and the MD5 check are skipped and
  // control goes straight to the success report.
  if (!complete) {
    if (!DownloadAny(package, file)) {
      UpdaterLog(kLogError,
                 "UpgradeCommonRunner::DownloadUpdatePackage downloading update package failed, "
                 "DownloadError");
      return kDownloadFailed;
    }
    std::string file_md5;
    if (!VerifyPackageFile(file, run.package_md5, &file_md5)) {
      UpdaterLog(kLogError,
                 "UpgradeCommonRunner::DownloadUpdatePackage downloading full_package failed, "
                 "MD5Error, file_md5=" +
                     file_md5 + " config_md5=" + run.package_md5);
      // Recorded, so that the report that follows does not carry the last
      // download record (a success) for a failed attempt.
      reporter->SetStatus(kWorkFail, kPhaseDownload, kCodeMd5Mism, "upgrade md5 check failed", "");
      return kDownloadMd5Mismatch;
    }
  }
  UpdaterLog(kLogInfo,
             "UpgradeCommonRunner::DownloadUpdatePackage downloading full_package success");
  // Released before the report, so the marker covers the download and the check but not the time
  // spent reporting.
  marker.reset();
  reporter->ReportStatus(kWorkWip, kPhaseInstall, kCodeWip, "download package success", "");
  return 0;
}

bool PackageDownloadStage::DownloadAny(const PackageInfo& package, const std::string& dest_file) {
  bool downloaded = DownloadFile(package.download_url, dest_file);
  // The flag is read again before each backup, so a cancel during one URL keeps the next from
  // starting. With no backups the first URL's result stands.
  for (size_t i = 0; !downloaded && !cancelled() && i < package.backup_download_urls.size(); ++i)
    downloaded = DownloadFile(package.backup_download_urls[i], dest_file);
  return downloaded;
}

bool PackageDownloadStage::DownloadFile(const std::string& url, const std::string& dest_file) {
  RunDataReporter* reporter = RunDataReporter::GetInstance();
  const std::string started =
      "UpgradeCommonRunner::DownloadInner download_url=" + url + " dest_file=" + dest_file;
  UpdaterLog(kLogInfo, started);
  reporter->ReportStatus(kWorkWip, kPhaseDownload, kCodeWip, "download package start", "");
  // No attempt can succeed: nothing is retried.
  if (downloader::RefusePlainHttp(url, kPhaseDownload)) {
    reporter->Report();
    return false;
  }
  const std::string host = HostOfUrl(url);
  // Handed to the sleeper so that a wait can end early; the loop condition then sees the same flag
  // and stops.
  const std::function<bool()> cancelled = [this] { return this->cancelled(); };
  std::string history;
  bool downloaded = false;
  // The counter advances in the body, not in the loop header, because the wait and the log line
  // below use the advanced value. A run cancelled beforehand makes no attempt and leaves the
  // history empty.
  for (int attempt = 1; attempt <= 6 && !cancelled();) {
    int code = 0;
    downloaded = Attempt(attempt, url, host, dest_file, &code);
    if (downloaded)
      break;
    // Pairs of attempt and error code: if attempt 1 fails with 7 and attempt 2 with 28, the text
    // is "1,7;2,28;".
    history += std::to_string(attempt) + "," + std::to_string(code) + ";";
    ++attempt;
    // The counter has already moved on: after the first failure it is 2 and the wait is 3000,
    // after the sixth it is 7 and the wait is 8000. The last failure is therefore also followed by
    // a wait.
    sleeper_->Sleep((attempt + 1) * 1000, cancelled);
    UpdaterLog(kLogInfo,
               "UpgradeCommonRunner::DownloadInner retry count:" + std::to_string(attempt) +
                   " sleep_time:" + std::to_string(attempt + 1));
  }
  // A download that succeeded after failed attempts is a success: a failure
  // record would become the run's first error and misname a later fault.
  if (downloaded)
    reporter->SetStatus(kWorkWip, kPhaseDownload, kCodeSuccess, history.empty() ? started : history,
                        "");
  else
    reporter->SetStatus(kWorkFail, kPhaseDownload, kCodeNetError, history, "");
  reporter->Report();
  return downloaded;
}

bool PackageDownloadStage::Attempt(int attempt,
                                   const std::string& url,
                                   const std::string& host,
                                   const std::string& dest_file,
                                   int* code) {
  // Left empty when the URL has no host or no lookup is set; an even attempt then uses the URL
  // unchanged.
  const std::string ip = host.empty() || !lookup_ ? std::string() : lookup_(host);
  bool downloaded = false;
  // Attempts 1, 3 and 5 take this branch, and 2, 4 and 6 go to curl, so a fault in one connection
  // costs at most half the attempts.
  if (attempt % 2 == 1) {
    downloaded = win_connection_->StartDownload(url, dest_file, this, "");
    *code = win_connection_->GetErrorCode();
  } else if (!ip.empty()) {
    // The address replaces the host in the URL, so the host has to travel separately as the last
    // argument; the other calls pass "" there.
    downloaded =
        curl_connection_->StartDownload(ReplaceHostByIp(url, host, ip), dest_file, this, host);
    *code = curl_connection_->GetErrorCode();
    UpdaterLog(kLogInfo, "UpgradeCommonRunner::DownloadInner curl requestip: " + ip +
                             " result: " + Flag(downloaded));
  } else {
    downloaded = curl_connection_->StartDownload(url, dest_file, this, "");
    *code = curl_connection_->GetErrorCode();
    UpdaterLog(kLogInfo,
               "UpgradeCommonRunner::DownloadInner curl requestdomin, result: " + Flag(downloaded));
  }
  return downloaded;
}

}  // namespace runner
