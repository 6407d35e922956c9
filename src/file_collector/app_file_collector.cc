/*
 * Builds the folders below the configured data folder, keeps upload_config.json filled there and
 * launches the uploader on the same tree. DataFolder is the root of every path; both writers take
 * the file's path from GetUploadConfigPath and hand a lambda to UpdateUploadConfig, which does the
 * locking and the replacing. WriteBasicUploadInfo has to succeed once before WriteThirdLogDir can
 * add anything, because an addition refuses a missing file. A later WriteBasicUploadInfo drops
 * what was added. No settings are cached here between calls.
 */
#include "src/file_collector/app_file_collector.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/os/detached_process.h"
#include "src/device_id/machine_guid.h"
#include "src/file_collector/upload_config_file.h"
#include "src/logging/logging.h"
#include "src/settings/core_settings.h"
#include "src/util/log_dump_drive.h"

namespace fs = std::filesystem;

namespace {

const char kProductFolder[] = "/zarnclient/tarvolesk";

// The dump and log folders pass true for |apply_drive|; the config path and the uploader's --path
// pass false and stay on the configured folder. With data_folder "/home/u" and false the result is
// "/home/u/zarnclient/tarvolesk".
std::string DataFolder(const settings::CoreSettings& settings, bool apply_drive) {
  std::string base = settings.data_folder;
  if (apply_drive && !base.empty())
    util::ApplyLogDumpDrive(&base);
  return base + kProductFolder;
}

// The tn becomes a folder name in the config path, so a value such as ".." or "a/b" would lead to
// another folder. |caller| only labels the log line.
bool CheckTn(const settings::CoreSettings& settings, const char* caller) {
  if (settings::IsPlainName(settings.tn))
    return true;
  LOG(ERROR) << "[AppFileCollector::" << caller << "] the tn \"" << settings.tn
             << "\" is not a plain name; no upload configuration is written";
  return false;
}

}  // namespace

namespace file_collector {

std::vector<std::string> UploaderArgv(const std::string& program_folder,
                                      const std::string& data_folder, const std::string& type,
                                      const std::string& tn, bool del_update_log) {
  // An option and its value form one argv element, so a data folder with spaces in it needs no
  // quoting.
  std::vector<std::string> argv = {program_folder + "/Dravik", "--type=" + type,
                                   "--path=" + data_folder, "--tn=" + tn};
  if (del_update_log)
    argv.push_back("--del_update_log=true");
  return argv;
}

int StartUploader(const std::string& type, const std::string& tn, bool del_update_log) {
  auto settings = settings::GetCoreSettings();
  std::vector<std::string> uploader = UploaderArgv(
      settings->program_folder, DataFolder(*settings, false), type, tn, del_update_log);
  // This joined text is only for the log; the process starts from the vector. The loop begins at 1
  // because the program path is logged on its own.
  std::string cmdline;
  for (size_t i = 1; i < uploader.size(); ++i)
    cmdline += " " + uploader[i];
  LOG(INFO) << "[AppFileCollector::StartFileUpload] StartFileUpload upload.exe path = "
            << uploader[0] << ", cmdline = " << cmdline;
  // A session of its own, reaped by init: it neither dies with the client nor stays a zombie
  // of it. A missing or unrunnable uploader is reported here with its exec error.
  const int error = platform::os::StartDetachedProcess(uploader);
  if (error != 0) {
    LOG(ERROR) << "[AppFileCollector::StartFileUpload] StartFileUpload failed, error_code = "
               << error;
  }
  return error;
}

}  // namespace file_collector

std::string AppFileCollector::GetUploadConfigPath() {
  auto settings = settings::GetCoreSettings();
  // The empty result stops a bad tn from becoming part of a path. Both writers run CheckTn first,
  // so they never go on with an empty path.
  if (!settings::IsPlainName(settings->tn))
    return std::string();
  return DataFolder(*settings, false) + "/upload_config/" + settings->tn + "/upload_config.json";
}

std::string AppFileCollector::GetDumpDir() {
  std::string dump = DataFolder(*settings::GetCoreSettings(), true) + "/dump";
  std::error_code error;
  // create_directories sets |error| anew, so whatever is_directory left there for a missing folder
  // is not logged. The path is returned even when the creation failed.
  if (!fs::is_directory(dump, error)) {
    fs::create_directories(dump, error);
    if (error) {
      LOG(ERROR) << "[AppFileCollector::GetDumpDir] GetDumpDir failed, dump_path = " << dump
                 << ", error_code = " << error.value() << ", msg = " << error.message();
    }
  }
  return dump;
}

// Creates nothing, unlike GetDumpDir. WriteBasicUploadInfo calls it after CheckTn has accepted the
// tn that ends the path.
std::string AppFileCollector::GetLogDir() {
  auto settings = settings::GetCoreSettings();
  return DataFolder(*settings, true) + "/logs/" + settings->tn;
}

bool AppFileCollector::WriteBasicUploadInfo() {
  auto settings = settings::GetCoreSettings();
  if (!CheckTn(*settings, "WriteBasicUploadInfo"))
    return false;
  std::string path = GetUploadConfigPath();
  std::string folder = fs::path(path).parent_path().string();
  std::error_code error;
  // The folder must exist before the update, which creates its lock file beside the config. A
  // failure is only logged here: the lock file then cannot be opened, and the update's kLockFailed
  // leads to the false below.
  fs::create_directories(folder, error);
  if (error) {
    LOG(ERROR) << "[AppFileCollector::WriteBasicUploadInfo] WriteBasicUploadInfo failed, "
                  "upload_config_path = "
               << folder << ", error_code = " << error.value() << ", msg =  " << error.message();
  }
  // These are worked out before the update, so no folder creation or GUID lookup runs while other
  // processes wait for the file lock.
  std::string dump = GetDumpDir();
  std::string logs = GetLogDir();
  std::string guid = base::guid::GetDeviceGuid();
  int result = file_collector::UpdateUploadConfig(path, true, [&](Json::Value* config) {
    (*config)["server_url"] = settings->server_url;
    (*config)["master_name"] = settings->program_file_name;
    (*config)["dump"] = dump;
    (*config)["logs"] = logs;
    (*config)["master_guid"] = guid;
    (*config)["master_version"] = settings->program_version;
    (*config)["tn"] = settings->tn;
    (*config)["sls_log_end_point"] = settings->sls_log_end_point;
    (*config)["sls_log_project_name"] = settings->sls_log_project_name;
    (*config)["sls_report_bl"] = settings->sls_report_bl;
    (*config)["client_type"] = settings->sls_report_client_id;
    return true;
  });
  if (result != file_collector::kUpdated) {
    LOG(ERROR) << "[AppFileCollector::WriteBasicUploadInfo] WriteBasicUploadInfo failed, "
                  "upload_config_path = "
               << path << ", error_code = " << result;
    return false;
  }
  LOG(INFO) << "[AppFileCollector::WriteBasicUploadInfo] upload_config_path = " << path
            << ", server_url = " << settings->server_url << ", dump_path = " << dump
            << ", log_path = " << logs << ", guid = " << guid
            << ", master_version = " << settings->program_version
            << ", config_tn = " << settings->tn;
  return true;
}

void AppFileCollector::WriteThirdLogDir(const std::string& dir) {
  if (dir.empty())
    return;
  auto settings = settings::GetCoreSettings();
  if (!CheckTn(*settings, "WriteThirdLogDir"))
    return;
  std::string path = GetUploadConfigPath();
  std::error_code error;
  fs::create_directories(fs::path(path).parent_path(), error);
  if (error) {
    LOG(ERROR) << "[AppFileCollector::WriteThirdLogDir] WriteThirdLogDir failed, "
                  "upload_config_path = "
               << path << ", error_code = " << error.value() << ", msg = " << error.message();
  }
  // The search and the append run under one lock, so two processes adding different folders at
  // once keep both. Passing false preserves the keys WriteBasicUploadInfo wrote.
  file_collector::UpdateUploadConfig(path, false, [&dir](Json::Value* config) {
    // operator[] inserts a null member when the key is absent, so a first addition takes the same
    // branch as a value of the wrong type.
    Json::Value& third_log = (*config)["third_log"];
    if (!third_log.isArray())
      third_log = Json::Value(Json::arrayValue);  // anything else counts as absent
    // Entries are compared as plain text: "/a" and "/a/" count as two. Returning false on a match
    // gives kUnchanged, and the file is not rewritten.
    for (const Json::Value& entry : third_log) {
      if (entry.isString() && entry.asString() == dir)
        return false;
    }
    third_log.append(dir);
    return true;
  });
}

void AppFileCollector::StartFileUpload(const std::string& type) {
  file_collector::StartUploader(type, settings::GetCoreSettings()->tn, false);
}

// The errno value is dropped here; StartUploader has already logged it.
void AppFileCollector::StartFileUpload(const std::string& type, bool del_update_log) {
  file_collector::StartUploader(type, settings::GetCoreSettings()->tn, del_update_log);
}
