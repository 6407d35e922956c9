#include "installer/sorbel/main_application.h"

#include "installer/sorbel/sorbel_services.h"
#include "installer/sorbel/trace_log.h"
#include "platform/os/named_lock.h"

namespace app {
namespace {

bool IsHttpsAddress(const std::string& url) {
  return url.size() > 8 && url.compare(0, 8, "https://") == 0;
}

downloader::ConnectionSettings ConnectionFromSettings() {
  const settings::BuiltinSettings& values = sorbel::Settings();
  downloader::ConnectionSettings connection;
  connection.signing_key = values.uploader.credential_signing_key;
  connection.ca_bundle = values.ca_bundle;
  connection.ca_folder = values.ca_folder;
  connection.connect_timeout_ms = values.http_connect_timeout_ms;
  connection.total_timeout_ms = values.http_total_timeout_ms;
  return connection;
}

}  // namespace

MainApplication* MainApplication::GetInstance() {
  // Lives as long as the module: its lock stays held until the module is unloaded.
  static MainApplication instance;
  return &instance;
}

bool MainApplication::SetUploadConfig(bool development,
                                      const std::string& device_id,
                                      const std::string& client_version,
                                      const std::string& folder) {
  if (!lock_ && platform::os::NamedLock::Create("Dravik", &lock_) != 0) {
    lock_.reset();
    return false;
  }
  // Answers 0 again for this module once it holds the lock.
  if (lock_->TryLock() != 0)
    return false;
  const settings::UploaderSettings& uploader = sorbel::Settings().uploader;
  config_ = upload::UploadConfig();
  config_.server_url = development ? uploader.install_api_development_url
                                   : uploader.install_api_production_url;
  config_.type = "log";
  config_.master_guid = device_id;
  config_.master_name = "zarnclientinstaller.exe";
  config_.master_version = client_version;
  config_.institution_id = "0";
  config_.user_id = "0";
  config_.description = "default";
  config_.logs = folder;
  return true;
}

void MainApplication::Run() {
  reporter_.reset();
  if (!IsHttpsAddress(config_.server_url)) {
    // Credentials and the signed log address would cross the network in clear.
    if (!config_.server_url.empty())
      sorbel::Trace("[MainApplication::Run] install API address is not https, nothing sent");
    return;
  }
  reporter_ = std::make_unique<Reporter>(config_, ConnectionFromSettings());
  if (!reporter_->StartStorage()) {
    // Only this run fails; the installer that hosts the module goes on.
    sorbel::Trace("[MainApplication::Run] storage layer cannot start, nothing uploaded");
    return;
  }
  reporter_->UploadLogFiles();
}

std::string MainApplication::GetFileUrl() const {
  return reporter_ ? reporter_->file_url() : std::string();
}

}  // namespace app
