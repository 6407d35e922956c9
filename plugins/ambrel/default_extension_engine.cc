#include "plugins/ambrel/default_extension_engine.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "platform/os/folders.h"
#include "plugins/ambrel/ambrel_util.h"
#include "plugins/ambrel/http_connection_win.h"
#include "plugins/scaffold/method_answer.h"

namespace fs = std::filesystem;

namespace ems {

DefaultExtensionEngine::DefaultExtensionEngine(Options options)
    : options_(std::move(options)),
      sleeper_(options_.sleeper ? options_.sleeper : &real_sleeper_),
      file_system_(options_.file_system ? options_.file_system : ambrel::RealFileSystem()) {
  data_folder_ = options_.data_folder;
  if (data_folder_.empty()) {
    std::string local = platform::os::GetLocalAppDataFolder();
    if (!local.empty())
      data_folder_ = local + "/zarnclient/tarvolesk";
  }
  doodle_ = std::make_unique<DoodleFileStore>(GetDoodleRoot());
}

DefaultExtensionEngine::~DefaultExtensionEngine() {
  // The subclass is already gone here, so the jobs must have been stopped by
  // UnInitialize; this only covers an engine that was never uninitialised.
  stopping_ = true;
  JoinJobs();
  doodle_->Stop();
}

int DefaultExtensionEngine::Initialize(ExtensionContext* context) {
  context_.store(context);
  stopping_ = false;
  FillMethodTable();
  doodle_->Start();
  return ReadAppConfig() ? 0 : 1;
}

int DefaultExtensionEngine::UnInitialize() {
  // Running jobs see IsCancelled() and their waits end; a cancelled Upgrade
  // restores its backups before its thread ends.
  stopping_ = true;
  CancelResourceDownloads();
  JoinJobs();
  doodle_->Stop();
  stopping_ = false;
  return 0;
}

void DefaultExtensionEngine::FillMethodTable() {
  std::lock_guard<std::mutex> lock(table_mutex_);
  method_table_.clear();
  method_table_["WriteLog"] = &DefaultExtensionEngine::OnCallMethod_WriteLog;
  method_table_["GetExtensionVersions"] = &DefaultExtensionEngine::OnCallMethod_GetExtensionVersions;
  method_table_["GetLatestExtensionVersion"] =
      &DefaultExtensionEngine::OnCallMethod_GetLatestExtensionVersion;
  method_table_["GetAllExtensionsVersions"] =
      &DefaultExtensionEngine::OnCallMethod_GetAllExtensionsVersions;
  method_table_["SetUserInfo"] = &DefaultExtensionEngine::OnCallMethod_SetUserInfo;
  method_table_["GetNativeWebVersions"] = &DefaultExtensionEngine::OnCallMethod_GetNativeWebVersions;
  method_table_["GetExtensionUpgradeParams"] =
      &DefaultExtensionEngine::OnCallMethod_GetExtensionUpgradeParams;
  method_table_["GetExtensionUpgradeInfo"] =
      &DefaultExtensionEngine::OnCallMethod_GetExtensionUpgradeInfo;
  method_table_["DownloadExtension"] = &DefaultExtensionEngine::OnCallMethod_DownloadExtension;
  method_table_["CheckForUpgrade"] = &DefaultExtensionEngine::OnCallMethod_CheckForUpgrade;
  method_table_["Upgrade"] = &DefaultExtensionEngine::OnCallMethod_Upgrade;
  method_table_["DwonloadResourceZipFile"] =
      &DefaultExtensionEngine::OnCallMethod_DwonloadResourceZipFile;
  method_table_["DwonloadResourceFile"] =
      &DefaultExtensionEngine::OnCallMethod_DwonloadResourceZipFile;
  method_table_["CancelDownload"] = &DefaultExtensionEngine::OnCallMethod_CancelDownload;
  method_table_["GetResourceInfo"] = &DefaultExtensionEngine::OnCallMethod_GetResourceInfo;
  method_table_["DeleteResource"] = &DefaultExtensionEngine::OnCallMethod_DeleteResource;
  method_table_["GetResourceRootPath"] = &DefaultExtensionEngine::OnCallMethod_GetResourceRootPath;
  method_table_["DeleteResourceFile"] = &DefaultExtensionEngine::OnCallMethod_DeleteResourceFile;
  method_table_["Restart"] = &DefaultExtensionEngine::OnCallMethod_Restart;
  method_table_["CancelUpgrade"] = &DefaultExtensionEngine::OnCallMethod_CancelUpgrade;
  method_table_["RequestProxyConfig"] = &DefaultExtensionEngine::OnCallMethod_RequestProxyConfig;
  method_table_["Removedir"] = &DefaultExtensionEngine::OnCallMethod_Removedir;
  method_table_["DownLoadAndUnzip"] = &DefaultExtensionEngine::OnCallMethod_DownLoadAndUnzip;
  method_table_["GetTnPath"] = &DefaultExtensionEngine::OnCallMethod_GetTnPath;
  method_table_["CheckFileExist"] = &DefaultExtensionEngine::OnCallMethod_CheckFileExist;
  method_table_["DeleteOtherDirs"] = &DefaultExtensionEngine::OnCallMethod_DeleteOtherDirs;
  method_table_["UploadLogFile"] = &DefaultExtensionEngine::OnCallMethod_UploadLogFile;
  method_table_["OpenUrl"] = &DefaultExtensionEngine::OnCallMethod_OpenUrl;
  method_table_["WriteFile"] = &DefaultExtensionEngine::OnCallMethod_WriteFile;
  method_table_["ReadFile"] = &DefaultExtensionEngine::OnCallMethod_ReadFile;
  method_table_["ListFile"] = &DefaultExtensionEngine::OnCallMethod_ListFile;
  method_table_["RemoveDirs"] = &DefaultExtensionEngine::OnCallMethod_RemoveDirs;
  method_table_["Screenshot"] = &DefaultExtensionEngine::OnCallMethod_Screenshot;
}

std::vector<std::string> DefaultExtensionEngine::method_names() {
  std::lock_guard<std::mutex> lock(table_mutex_);
  std::vector<std::string> names;
  for (auto& entry : method_table_)
    names.push_back(entry.first);
  return names;
}

void DefaultExtensionEngine::DispatchMethod(const std::string& method,
                                            const std::string& params,
                                            Callback* callback) {
  Handler handler = nullptr;
  {
    std::lock_guard<std::mutex> lock(table_mutex_);
    auto it = method_table_.find(method);
    if (it != method_table_.end())
      handler = it->second;
  }
  if (!handler) {
    scaffold::AnswerFailure(callback, scaffold::kNoSuchMethod, "");
    return;
  }
  (this->*handler)(params, callback);
}

bool DefaultExtensionEngine::ReadAppConfig() {
  std::string text;
  Json::Value config;
  if (!ReadWholeFile(GetExeDir() + "/app.json", &text) || !ParseJsonObject(text, &config))
    return false;
  std::string pn, tn, server_url;
  if (!GetString(config, "pn", &pn) || !GetString(config, "tn", &tn) ||
      !GetString(config, "server_url", &server_url))
    return false;
  std::string title;
  GetString(config, "window_title_name", &title);
  settings::BuiltinSettings settings;
  settings::ApplyAppJsonOverrides(config, &settings);
  std::lock_guard<std::mutex> lock(config_mutex_);
  pn_ = pn;
  tn_ = tn;
  server_url_ = server_url;
  window_title_ = title;  // UTF-8 is the client's text everywhere
  settings_ = settings;
  return true;
}

std::string DefaultExtensionEngine::tn() {
  std::lock_guard<std::mutex> lock(config_mutex_);
  return tn_;
}
std::string DefaultExtensionEngine::pn() {
  std::lock_guard<std::mutex> lock(config_mutex_);
  return pn_;
}
std::string DefaultExtensionEngine::server_url() {
  std::lock_guard<std::mutex> lock(config_mutex_);
  return server_url_;
}
std::string DefaultExtensionEngine::window_title() {
  std::lock_guard<std::mutex> lock(config_mutex_);
  return window_title_;
}

std::unique_ptr<lib_http::HttpConnection> DefaultExtensionEngine::NewConnection() {
  lib_http::ConnectionSettings connection;
  {
    std::lock_guard<std::mutex> lock(config_mutex_);
    connection.connect_timeout_ms = settings_.ambrel.connect_timeout_ms;
    connection.low_speed_timeout_ms = settings_.ambrel.low_speed_timeout_ms;
    connection.ca_file = settings_.ca_bundle;
    connection.ca_folder = settings_.ca_folder;
  }
  // UnInitialize must not wait for a POST (RequestProxyConfig, CheckForUpgrade) that the server
  // holds: it has no cancel of its own and may take minutes to time out.
  connection.abort = &stopping_;
  return std::make_unique<lib_http::HttpConnectionWin>(connection);
}

void DefaultExtensionEngine::set_package_state(uint32_t number, uint32_t count) {
  package_count_ = count;
  package_number_ = number;
}

void DefaultExtensionEngine::set_progress_callback(Callback* callback) {
  std::lock_guard<std::mutex> lock(progress_mutex_);
  progress_callback_ = callback;
}

void DefaultExtensionEngine::OnProgress(int percent) {
  uint32_t k = package_number_.load();
  uint32_t n = package_count_.load();
  uint32_t p = percent < 0 ? 0 : static_cast<uint32_t>(percent);
  if (k != 0 && !(k == n && p == 100)) {
    uint32_t divisor = std::max<uint32_t>(n, 1);
    p = (k * 100 - 100) / divisor + p / divisor;
  }
  if (p > 100)
    p = 100;
  Callback* callback;
  {
    std::lock_guard<std::mutex> lock(progress_mutex_);
    callback = progress_callback_;
  }
  if (!callback)
    return;
  Json::Value answer(Json::objectValue);
  answer["ret"] = static_cast<int>(p);
  scaffold::AnswerSuccess(callback, StyledJson(answer));
}

bool DefaultExtensionEngine::IsCancelled() {
  return cancel_.load() || stopping_.load();
}

void DefaultExtensionEngine::EndBusyJob() {
  set_progress_callback(nullptr);
  package_number_ = 0;
  package_count_ = 0;
  std::lock_guard<std::mutex> lock(job_state_mutex_);
  cancel_ = false;
  busy_ = false;
}

int DefaultExtensionEngine::CompareVersion(const std::string& a, const std::string& b) {
  std::vector<std::string> left = SplitString(a, ".");
  std::vector<std::string> right = SplitString(b, ".");
  if (left.size() != right.size() || left.size() != 4)
    return 0;
  for (size_t i = 0; i < 4; ++i) {
    int x = std::atoi(left[i].c_str());
    int y = std::atoi(right[i].c_str());
    if (x < y)
      return -1;
    if (x > y)
      return 1;
  }
  return 0;
}

void DefaultExtensionEngine::UploadLogFile(const std::string&, Callback*) {}
void DefaultExtensionEngine::OpenUrl(const std::string&, Callback*) {}
void DefaultExtensionEngine::ListDir(const std::string&, std::vector<FindRecord>*) {}
int DefaultExtensionEngine::delete_dir(const std::string&) {
  return 0;
}
int DefaultExtensionEngine::delete_file(const std::string&) {
  return 0;
}

void DefaultExtensionEngine::OnCallMethod_UploadLogFile(const std::string& params,
                                                        Callback* callback) {
  UploadLogFile(params, callback);
}

void DefaultExtensionEngine::OnCallMethod_OpenUrl(const std::string& params, Callback* callback) {
  OpenUrl(params, callback);
}

void DefaultExtensionEngine::Log(int level, const std::string& text) {
  if (ExtensionContext* context = context_.load())
    context->WriteLog(level, text);
}

void DefaultExtensionEngine::LogTo(int level, const std::string& text, const std::string& logger) {
  if (ExtensionContext* context = context_.load())
    context->WriteLogTo(level, text, logger);
}

bool DefaultExtensionEngine::StartJob(std::function<void()> job) {
  std::lock_guard<std::mutex> lock(jobs_mutex_);
  if (stopping_)
    return false;
  // Reap the jobs that have ended.
  for (auto it = jobs_.begin(); it != jobs_.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = jobs_.erase(it);
    } else {
      ++it;
    }
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  jobs_.push_back(Job{std::thread([job, done] {
                        job();
                        done->store(true);
                      }),
                      done});
  return true;
}

void DefaultExtensionEngine::JoinJobs() {
  std::list<Job> jobs;
  {
    std::lock_guard<std::mutex> lock(jobs_mutex_);
    jobs.swap(jobs_);
  }
  for (Job& job : jobs)
    job.thread.join();
}

void DefaultExtensionEngine::Wait(int64_t ms) {
  sleeper_->Sleep(ms, [this] { return IsCancelled(); });
}

std::string DefaultExtensionEngine::GetExtensionsRoot() {
  return data_folder_ + "/extensions/" + tn();
}
std::string DefaultExtensionEngine::GetLocalPagesDir() {
  return data_folder_ + "/localpages/" + tn();
}
std::string DefaultExtensionEngine::GetDownloadTmpDir() {
  return GetLocalPagesDir() + "/download_tmp";
}
std::string DefaultExtensionEngine::GetClassResourceDir() {
  return GetLocalPagesDir() + "/class_resource";
}
std::string DefaultExtensionEngine::GetDoodleRoot() {
  return data_folder_ + "/doodle";
}
// Downloads of plug-ins are unpacked here, outside the listed tree and on the
// same file system, and renamed into place whole.
std::string DefaultExtensionEngine::GetStagingRoot() {
  return data_folder_ + "/extensions_staging/" + tn();
}

}  // namespace ems
