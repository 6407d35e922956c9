// The download and verify stages of an attempt: the package file from its
// URL or, failing that, its backup URLs, each with six attempts over two
// connections, and the check of the downloaded bytes against the record's
// MD5.
#ifndef PC_UPDATE_EXE_RUNNER_PACKAGE_DOWNLOAD_STAGE_H_
#define PC_UPDATE_EXE_RUNNER_PACKAGE_DOWNLOAD_STAGE_H_

#include <atomic>
#include <memory>
#include <string>

#include "pc_update_exe/downloader/http_connection.h"
#include "pc_update_exe/runner/upgrade_run.h"

namespace platform {
namespace base {
class Sleeper;
}
}  // namespace platform

struct PackageInfo;

namespace runner {

// Results of PackageDownloadStage::Fetch besides 0.
constexpr int kDownloadFailed = 9;
constexpr int kDownloadMd5Mismatch = 10;

// Whether |file| has the MD5 |expected|; a file that has not is deleted.
// |actual| gets the file's MD5.
bool VerifyPackageFile(const std::string& file, const std::string& expected, std::string* actual);

class PackageDownloadStage : public downloader::HttpConnection::Client {
 public:
  // |cancel| stops a running transfer and every further attempt and wait.
  PackageDownloadStage(const std::atomic<bool>* cancel, StageProgress progress);
  ~PackageDownloadStage() override;

  // The package file of |package| in run.package_dir with the MD5 of the
  // run: 0 when it is there (an earlier run's complete package counts),
  // kDownloadFailed when every URL failed, kDownloadMd5Mismatch when the MD5
  // differs (the file is then deleted). A silent run holds the
  // "update_download" marker of the product from before the first request
  // until the check ends.
  int Fetch(const PackageInfo& package, const UpgradeRun& run);
  // The URL of |package|, then its backups in order, until one succeeds or
  // the run is cancelled.
  bool DownloadAny(const PackageInfo& package, const std::string& dest_file);
  // One file, at most six attempts alternating the two connections, with
  // growing waits (3 to 8 s) that a cancel cuts short.
  bool DownloadFile(const std::string& url, const std::string& dest_file);

  // The run's curl connection, which the silent runner's fetch shares.
  downloader::HttpConnection* curl_connection() { return curl_connection_.get(); }

  // The waits between attempts; null restores the real one.
  void set_sleeper_for_testing(platform::base::Sleeper* sleeper);
  // The resolver's address of a host; the real one is the process's HttpDNS.
  void set_address_lookup_for_testing(downloader::AddressLookup lookup) {
    lookup_ = std::move(lookup);
  }

  // downloader::HttpConnection::Client
  void OnDownloadProgress(int percent) override;

 private:
  bool cancelled() const { return cancel_->load(); }
  // Attempt |attempt| (from 1) of DownloadFile; |code| gets the
  // connection's error code.
  bool Attempt(int attempt,
               const std::string& url,
               const std::string& host,
               const std::string& dest_file,
               int* code);

  const std::atomic<bool>* cancel_;
  StageProgress progress_;
  // The download stage the window shows: the patch one until a fetch of a
  // full attempt.
  int progress_stage_ = kStagePatchDownload;
  std::unique_ptr<platform::base::Sleeper> real_sleeper_;
  platform::base::Sleeper* sleeper_;
  downloader::AddressLookup lookup_;
  // Odd attempts go through the first, even ones through the second.
  std::unique_ptr<downloader::HttpConnection> win_connection_;
  std::unique_ptr<downloader::HttpConnection> curl_connection_;
};

}  // namespace runner

#endif  // PC_UPDATE_EXE_RUNNER_PACKAGE_DOWNLOAD_STAGE_H_
