// The engine of the default plug-in: the table of page methods, the values of
// app.json, the download and upgrade jobs and their progress, the resource
// downloads and the doodle file store.
#ifndef PLUGINS_AMBREL_DEFAULT_EXTENSION_ENGINE_H_
#define PLUGINS_AMBREL_DEFAULT_EXTENSION_ENGINE_H_

#include <json/json.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plugins/ambrel/doodle_file_store.h"
#include "plugins/ambrel/file_system_seam.h"
#include "plugins/ambrel/http_connection.h"
#include "plugins/ambrel/http_service.h"
#include "platform/base/sleeper.h"
#include "plugins/scaffold/extension_context.h"
#include "plugins/scaffold/extension_engine.h"
#include "src/settings/builtin_settings.h"
#include "zarn/extension/extension_callbacks.h"

namespace ems {

// Codes of the engine's own failures.
enum AmbrelCode {
  kExtensionFolderMissing = 1007,
  kExtensionsRootMissing = 1008,
  kExtensionDownloadFailed = 1009,
  kProxyAnswerUnusable = 1010,
  kEmptyDownloadParameter = 1012,
  kLocalPagesUnusable = 1013,
  kAppConfigMissing = 1014,
  kAppConfigIncomplete = 1015,
  kModulePathUnavailable = 1016,
  kManifestWithoutUpdateUrl = 1017,
  kPackageDownloadFailed = 1020,
  kPackageMd5Mismatch = 1021,
  kPackageUnpackFailed = 1022,
  kResourceFileNotOpened = 1023,
  kPackageContentMissing = 1024,
  kJobAlreadyRunning = 1025,
  kFolderNotFound = 1026,
  kBackupFailed = 1031,
  kFileNotDeleted = 1032,
  kDownloadFolderNotCreated = 1033,
  kEmptyServiceAnswer = 1034,
  kRestartFailed = 1035,
  kNothingToCancel = 1036,
  kCancelled = 1037,
  kDoodlePathRefused = 1038,
  kDoodleRemoveNotQueued = 1039,
  kDoodleWriteNotQueued = 1040,
};

// Waits between download attempts.
constexpr int kExtensionRetryWaitMs = 20000;
constexpr int kUpgradeRetryWaitMs = 10000;
constexpr int kUnzipRetryWaitMs = 1000;

// One entry of a folder listing.
struct FindRecord {
  std::string name;
  bool is_folder = false;
  int64_t time_create = 0;
  int64_t time_access = 0;
  int64_t time_write = 0;
  uint64_t size = 0;
};

class DefaultExtensionEngine : public ExtensionEngine,
                               public lib_http::HttpConnection::Client,
                               public lib_http::HttpService::HttpClient {
 public:
  using Callback = zarn::extension::IExtensionMethodCallback;

  // What tests replace; every member may stay empty.
  struct Options {
    platform::base::Sleeper* sleeper = nullptr;           // the real sleeper when null
    ambrel::FileSystemSeam* file_system = nullptr;  // the real one when null
    std::string data_folder;  // <local app data>/zarnclient/tarvolesk when empty
  };

  explicit DefaultExtensionEngine(Options options);
  ~DefaultExtensionEngine() override;

  int Initialize(ExtensionContext* context) override;
  int UnInitialize() override;
  void DispatchMethod(const std::string& method,
                      const std::string& params,
                      Callback* callback) override;

  // lib_http::HttpConnection::Client
  void OnProgress(int percent) override;
  bool IsCancelled() override;

  // Four-part version comparison: -1, 0 or 1; 0 unless both have four parts.
  virtual int CompareVersion(const std::string& a, const std::string& b);
  virtual void UploadLogFile(const std::string& params, Callback* callback);
  virtual void OpenUrl(const std::string& params, Callback* callback);
  virtual std::string GetExeDir() = 0;
  // The plug-in's own folder, with a trailing '/'; 0 or 1016.
  virtual int get_dll_path(std::string* out) = 0;
  virtual void ListDir(const std::string& folder, std::vector<FindRecord>* out);
  virtual int delete_dir(const std::string& path);
  virtual int delete_file(const std::string& path);
  virtual bool Restart() = 0;

  // Values of app.json (empty when it was missing or incomplete).
  std::string tn();
  std::string pn();
  std::string server_url();
  std::string window_title();
  const std::string& data_folder() const { return data_folder_; }
  std::vector<std::string> method_names();

  // Run state, shared with the job threads.
  uint32_t package_number() const { return package_number_.load(); }
  uint32_t package_count() const { return package_count_.load(); }
  void set_package_state(uint32_t number, uint32_t count);
  void set_progress_callback(Callback* callback);
  bool busy() const { return busy_.load(); }
  int resource_downloads() const { return resource_downloads_.load(); }

  // lib_http::HttpService::HttpClient
  void OnServiceProgress(lib_http::HttpService* service, int64_t received, int64_t total) override;
  void OnServiceComplete(lib_http::HttpService* service,
                         int error_code,
                         const std::string& headers) override;

 protected:
  void Log(int level, const std::string& text);
  void LogTo(int level, const std::string& text, const std::string& logger);
  ExtensionContext* context() { return context_.load(); }

 private:
  using Handler = void (DefaultExtensionEngine::*)(const std::string& params, Callback* callback);
  void FillMethodTable();
  bool ReadAppConfig();

  // Jobs on threads the engine owns. false when the engine is shutting down.
  bool StartJob(std::function<void()> job);
  void JoinJobs();
  void Wait(int64_t ms);

  // Paths.
  std::string GetExtensionsRoot();
  std::string GetLocalPagesDir();
  std::string GetDownloadTmpDir();
  std::string GetClassResourceDir();
  std::string GetDoodleRoot();
  std::string GetStagingRoot();
  std::unique_ptr<lib_http::HttpConnection> NewConnection();

  // Versions and user information.
  void OnCallMethod_WriteLog(const std::string& params, Callback* callback);
  void OnCallMethod_GetExtensionVersions(const std::string& params, Callback* callback);
  void OnCallMethod_GetLatestExtensionVersion(const std::string& params, Callback* callback);
  void OnCallMethod_GetAllExtensionsVersions(const std::string& params, Callback* callback);
  void OnCallMethod_SetUserInfo(const std::string& params, Callback* callback);
  void OnCallMethod_GetNativeWebVersions(const std::string& params, Callback* callback);
  bool IsValidExtension(const std::string& folder);
  bool CollectVersions(const std::string& folder, Json::Value* versions);
  std::string GetLatestInstalledVersion(const std::string& extension_id);

  // Extension upgrade check and download.
  void OnCallMethod_GetExtensionUpgradeParams(const std::string& params, Callback* callback);
  void OnCallMethod_GetExtensionUpgradeInfo(const std::string& params, Callback* callback);
  void OnCallMethod_DownloadExtension(const std::string& params, Callback* callback);
  int ReadAppIdentity(std::string* pn, std::string* tn);
  void DownloadExtensionInner(const std::string& extension_id,
                              const std::string& url,
                              const std::string& md5,
                              const std::string& version,
                              Callback* callback);

  // Page and module upgrade.
  void OnCallMethod_CheckForUpgrade(const std::string& params, Callback* callback);
  void OnCallMethod_Upgrade(const std::string& params, Callback* callback);
  void GetUpgradeInfo(const std::string& type, Callback* callback, const std::string& module);
  void RequestUpgradeInfo(const std::string& url, const std::string& body, Callback* callback);
  std::string MakeSign(const std::string& text);
  int CountNeededUpgrades(const Json::Value& description);
  bool IsSafeDescription(const Json::Value& description);
  void UpgradeWorker(const Json::Value& description, Callback* callback);
  int DownloadIndexPackage(const Json::Value& item);
  int DownloadModulePackage(const Json::Value& item);
  int DownloadExtensionPackages(const Json::Value& list);
  int DownloadUpgradeFile(const std::string& url,
                          const std::string& file_name,
                          const std::string& md5,
                          const std::string& target,
                          int kind);
  bool CopyDir(const std::string& from, const std::string& to);
  void ClearOld(const std::string& path, bool remove);
  bool BackupPath(const std::string& path);
  bool RestorePath(const std::string& path);
  std::string GetIndexVersion();
  std::string GetModuleVersion(const std::string& module);

  // Local page operations.
  void OnCallMethod_Removedir(const std::string& params, Callback* callback);
  void OnCallMethod_DownLoadAndUnzip(const std::string& params, Callback* callback);
  void OnCallMethod_GetTnPath(const std::string& params, Callback* callback);
  void OnCallMethod_CheckFileExist(const std::string& params, Callback* callback);
  void OnCallMethod_DeleteOtherDirs(const std::string& params, Callback* callback);
  void DownLoadAndUnzipWorker(const std::string& folder,
                              const std::string& url,
                              const std::string& md5,
                              const std::string& file_name,
                              Callback* callback);

  // Resource downloads.
  void OnCallMethod_DwonloadResourceZipFile(const std::string& params, Callback* callback);
  void OnCallMethod_CancelDownload(const std::string& params, Callback* callback);
  void OnCallMethod_GetResourceInfo(const std::string& params, Callback* callback);
  void OnCallMethod_DeleteResource(const std::string& params, Callback* callback);
  void OnCallMethod_GetResourceRootPath(const std::string& params, Callback* callback);
  void OnCallMethod_DeleteResourceFile(const std::string& params, Callback* callback);
  void CancelResourceDownloads();

  // Doodle file store.
  void OnCallMethod_WriteFile(const std::string& params, Callback* callback);
  void OnCallMethod_ReadFile(const std::string& params, Callback* callback);
  void OnCallMethod_ListFile(const std::string& params, Callback* callback);
  void OnCallMethod_RemoveDirs(const std::string& params, Callback* callback);

  // Proxy configuration, restart, cancel, screenshot.
  void OnCallMethod_RequestProxyConfig(const std::string& params, Callback* callback);
  void OnCallMethod_Restart(const std::string& params, Callback* callback);
  void OnCallMethod_CancelUpgrade(const std::string& params, Callback* callback);
  void OnCallMethod_Screenshot(const std::string& params, Callback* callback);
  void OnCallMethod_UploadLogFile(const std::string& params, Callback* callback);
  void OnCallMethod_OpenUrl(const std::string& params, Callback* callback);

  // Ends a job that set the busy flag: clears the cancel flag, the package
  // state and the progress callback.
  void EndBusyJob();

  std::atomic<ExtensionContext*> context_{nullptr};
  Options options_;
  platform::base::RealSleeper real_sleeper_;
  platform::base::Sleeper* sleeper_;
  ambrel::FileSystemSeam* file_system_;
  std::string data_folder_;

  std::mutex table_mutex_;
  std::map<std::string, Handler> method_table_;

  std::mutex config_mutex_;
  std::string tn_;
  std::string pn_;
  std::string server_url_;
  std::string window_title_;
  // Keys, time-outs and the CA bundle: built-in values with app.json's
  // overrides. The keys never go into a log line.
  settings::BuiltinSettings settings_;

  // Upgrade and DownLoadAndUnzip: one at a time. CancelUpgrade and the end of a job change
  // busy_ and cancel_ together under job_state_mutex_, so a cancel never outlives its job.
  std::mutex job_state_mutex_;
  std::atomic<bool> busy_{false};
  std::atomic<uint32_t> package_number_{0};
  std::atomic<uint32_t> package_count_{0};
  std::atomic<bool> cancel_{false};
  std::atomic<bool> stopping_{false};
  std::mutex progress_mutex_;
  Callback* progress_callback_ = nullptr;
  // What the running Upgrade has unpacked (used by its own thread only).
  std::vector<std::string> module_list_;
  std::vector<std::string> extension_list_;
  bool index_flag_ = false;

  // Job threads.
  struct Job {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex jobs_mutex_;
  std::list<Job> jobs_;

  // Resource downloads in flight, by request id.
  struct ResourceDownload {
    std::shared_ptr<lib_http::HttpService> service;
    std::string target;
    std::string md5;
    std::string unzip_dir;
    Callback* callback = nullptr;
    int last_percent = -1;
  };
  std::mutex requests_mutex_;
  std::map<lib_http::HttpService*, ResourceDownload> requests_;
  // Held by a resource download from its stop check until its request is started (never by
  // the host's calls into the service), and by UnInitialize before it cancels the open ones.
  std::mutex resource_start_mutex_;
  std::atomic<int> resource_downloads_{0};

  std::unique_ptr<DoodleFileStore> doodle_;
};

}  // namespace ems

#endif  // PLUGINS_AMBREL_DEFAULT_EXTENSION_ENGINE_H_
