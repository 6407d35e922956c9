#ifndef SRC_BROWSER_CLOUD_CONFIG_H_
#define SRC_BROWSER_CLOUD_CONFIG_H_

#include <json/value.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/base/clock.h"
#include "platform/base/sleeper.h"
#include "src/http/http_connection_win.h"

namespace Corvane {

// What the request tells the service about this client, as plain values so
// that tests can give them.
struct CloudConfigClientInfo {
  std::string pn;
  std::string tn;
  std::string guid;
  std::string client_version;
  std::string cpu;
  double memory_mb = 0;
  std::string gpu;
};

// "1002&<timestamp>&<uuid>" signed with HMAC-SHA256 under |key| (its bytes as
// they are), as 64 lowercase hex digits.
std::string CloudConfigSignature(const std::string& key,
                                 const std::string& timestamp,
                                 const std::string& uuid);
// The header lines in the service's order, each ended by CR LF.
std::string CloudConfigHeaderLines(const std::string& uuid,
                                   const std::string& timestamp,
                                   const std::string& authorization);
// The form body; every value form-encoded, so that a processor name with "&"
// or "+" cannot break it. Memory goes in as MB / 1000, truncated.
std::string CloudConfigForm(const CloudConfigClientInfo& info,
                            const std::string& cloud_config_version,
                            const std::string& authorization);
// |text| with the signature of "Authorization:" header lines and
// "Authorization=" form members replaced by "******".
std::string MaskAuthorization(const std::string& text);

// The configuration the cloud service hands out for the next start:
// <data folder>/cloud_config/<tn>/requested_cloud_config.json, fetched by a
// signed request during one run, becomes cloud_config.json at the next start
// of the browser process and applies while its client_version matches.
class CloudConfig {
 public:
  // How the request runs; every member has a working default.
  struct RequestSetup {
    std::string signing_key;
    HttpConnectionOptions http;
    platform::base::Clock* clock = platform::base::SystemClock();
    // The waits between attempts; the real one when null.
    platform::base::Sleeper* sleeper = nullptr;
    CloudConfigClientInfo client;
  };
  // Where the result record goes once the process can send records.
  using Reporter = std::function<void(const Json::Value& record)>;

  CloudConfig();
  ~CloudConfig();
  CloudConfig(const CloudConfig&) = delete;
  CloudConfig& operator=(const CloudConfig&) = delete;

  // Before Load: the data folder, the process role and the running client's
  // version ("0.0.0.0" when unknown).
  void SetUp(const std::string& data_folder,
             bool is_browser_process,
             const std::string& client_version);

  // Rotates and checks the stored files (browser process) and answers whether
  // cloud_config.json applies. A tn that is not a plain name has no files.
  bool Load(const std::string& tn);
  // Starts the request on a thread this object owns.
  void StartRequest(const std::string& request_url, RequestSetup setup);
  // The process can send records now: the request's result goes to |reporter|.
  void SetReporter(Reporter reporter);
  // Ends a post in flight or a wait, joins the thread. A stopped request
  // reports nothing. Safe to call more than once.
  void StopRequest();

  bool GetCloudConfigPath();
  bool GetRequestedCloudConfigPath();
  bool CreateCloudConfigPath(const std::string& file_path);
  void DeleteCloudConfigFile();
  bool RenameCloudConfigFile(const std::string& from, const std::string& to);
  bool LoadCloudConfigVersion();
  bool IsClientVersionMatch(const std::string& file_path);
  // 0 for an answer with code 0 (requested_cloud_config.json written when its
  // data holds a text cloud_config_version), the service's code otherwise, -1
  // for no usable answer.
  int GetResponseCloudConfigResultAndWriteFile(const std::string& answer);

  const std::string& config_file_path() const { return cloud_config_path_; }
  const std::string& requested_config_file_path() const { return requested_config_path_; }
  // The version of the configuration applied at this start; empty when none.
  const std::string& strategy_version() const { return version_; }
  std::string new_version() const;

 private:
  void RequestCloudConfig(const std::string& url, RequestSetup setup);
  bool stopped() const { return stop_.load(); }

  std::string data_folder_;
  bool is_browser_process_ = false;
  std::string client_version_ = "0.0.0.0";
  std::string tn_;
  std::string cloud_config_path_;
  std::string requested_config_path_;
  std::string version_;

  mutable std::mutex lock_;
  std::condition_variable reporter_ready_;
  Reporter reporter_;
  std::string new_version_;
  std::atomic<bool> stop_{false};
  std::thread request_thread_;
};

// The running program's version, "0.0.0.0" when it has none.
std::string RunningClientVersion();

}  // namespace Corvane

#endif  // SRC_BROWSER_CLOUD_CONFIG_H_
