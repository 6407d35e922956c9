// Upgrade of the local pages, their modules and the plug-ins they need: the
// update check, then download, verify, unpack and swap with backups.
#include <algorithm>
#include <filesystem>
#include <set>

#include "plugins/ambrel/ambrel_util.h"
#include "plugins/ambrel/default_extension_engine.h"
#include "plugins/ambrel/unzip/unzip_to_dir.h"
#include "plugins/scaffold/method_answer.h"

namespace fs = std::filesystem;

namespace ems {

namespace {

enum PackageKind { kIndexPackage, kModulePackage, kExtensionPackage };

bool Exists(const std::string& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

std::string VersionIn(const std::string& file) {
  std::string text;
  Json::Value root;
  std::string version;
  if (ReadWholeFile(file, &text) && ParseJsonObject(text, &root) &&
      GetString(root, "version", &version))
    return version;
  return "1.0.0.0";
}

}  // namespace

std::string DefaultExtensionEngine::GetIndexVersion() {
  return VersionIn(GetLocalPagesDir() + "/index_version.json");
}

std::string DefaultExtensionEngine::GetModuleVersion(const std::string& module) {
  return VersionIn(GetLocalPagesDir() + "/" + module + "/version.json");
}

std::string DefaultExtensionEngine::MakeSign(const std::string& text) {
  std::string key;
  {
    std::lock_guard<std::mutex> lock(config_mutex_);
    key = settings_.ambrel.signing_key;
  }
  std::vector<std::string> pieces = SplitString(text + "&key=" + key, "&");
  std::sort(pieces.begin(), pieces.end());
  std::string joined;
  for (size_t i = 0; i < pieces.size(); ++i)
    joined += (i ? "&" : "") + pieces[i];
  return Md5OfText(joined);
}

void DefaultExtensionEngine::OnCallMethod_CheckForUpgrade(const std::string& params,
                                                          Callback* callback) {
  Json::Value root;
  std::string type, module;
  if (!ParseJsonObject(params, &root) || !GetString(root, "upgrade_type", &type)) {
    scaffold::AnswerFailure(callback, scaffold::kBadParameters, params);
    return;
  }
  if (type == "module") {
    if (!GetString(root, "module_name", &module) || !IsIdentifier(module)) {
      scaffold::AnswerFailure(callback, scaffold::kBadParameters, params);
      return;
    }
  } else if (type != "index" && type != "all") {
    scaffold::AnswerFailure(callback, scaffold::kBadParameters, params);
    return;
  }
  GetUpgradeInfo(type, callback, module);
  Log(1, "EM::_CheckForUpdates upgrade_type=" + type);
}

void DefaultExtensionEngine::GetUpgradeInfo(const std::string& type,
                                            Callback* callback,
                                            const std::string& module) {
  std::string web_version = type == "module" ? GetModuleVersion(module) : GetIndexVersion();
  char device_id[64] = {0};
  if (ExtensionContext* context = this->context()) {
    std::lock_guard<std::recursive_mutex> lock(context->lock());
    if (auto* host = context->host()) {
      if (auto* api = host->GetApiDelegate())
        api->GetDeviceId(device_id, sizeof(device_id));
    }
  }
  std::vector<std::pair<std::string, std::string>> fields = {
      {"pn", pn()},         {"tn", tn()},           {"web_version", web_version},
      {"upgrade_type", type}, {"module", module},   {"platform", "Windows"},
      {"guid", device_id}};
  // The sign covers the raw values; the body carries them form-encoded.
  std::string raw, body;
  for (const auto& field : fields) {
    raw += (raw.empty() ? "" : "&") + field.first + "=" + field.second;
    body += (body.empty() ? "" : "&") + field.first + "=" + FormEncode(field.second);
  }
  std::string sign = MakeSign(raw);
  body += "&sign=" + sign;
  std::string url = server_url() + "/architecture/get/update/info";
  if (!StartJob([=] { RequestUpgradeInfo(url, body, callback); })) {
    scaffold::AnswerFailure(callback, scaffold::kHostNotReady, "{}");
    return;
  }
  Log(1, "EM::GetUpgradeInfo " + raw + "&sign=" + sign);
}

void DefaultExtensionEngine::RequestUpgradeInfo(const std::string& url,
                                                const std::string& body,
                                                Callback* callback) {
  std::string answer = NewConnection()->Post(url, body);
  if (answer.empty()) {
    scaffold::AnswerFailure(callback, kEmptyServiceAnswer, "{}");
    return;
  }
  Json::Value root;
  if (!ParseJson(answer, &root) || !root.isObject() || !root["data"].isObject()) {
    scaffold::AnswerSuccess(callback, answer);
    return;
  }
  scaffold::AnswerSuccess(callback, CountNeededUpgrades(root["data"]) > 0 ? answer : "{}");
}

int DefaultExtensionEngine::CountNeededUpgrades(const Json::Value& description) {
  std::string type;
  if (!GetString(description, "upgrade_type", &type) || !description.isMember("upgrade_info"))
    return 0;
  const Json::Value& info = description["upgrade_info"];
  std::set<std::string> needed;
  auto check_extensions = [&](const Json::Value& item) {
    const Json::Value& list = item["extensions"];
    if (!list.isArray())
      return;
    for (const Json::Value& extension : list) {
      std::string version, name;
      if (GetString(extension, "version", &version) &&
          GetString(extension, "extension_name", &name) && IsIdentifier(name) &&
          IsIdentifier(version) && !Exists(GetExtensionsRoot() + "/" + name + "/" + version))
        needed.insert(name + "/" + version);
    }
  };
  auto check_index = [&](const Json::Value& item) {
    std::string version;
    if (!GetString(item, "version", &version))
      return;
    if (CompareVersion(version, GetIndexVersion()) > 0)
      needed.insert("index.html");
    check_extensions(item);
  };
  auto check_module = [&](const Json::Value& item) {
    std::string module, version;
    if (!GetString(item, "module_name", &module) || !GetString(item, "version", &version) ||
        !IsIdentifier(module))
      return;
    if (CompareVersion(version, GetModuleVersion(module)) > 0)
      needed.insert(module);
    check_extensions(item);
  };
  if (type == "index" || type == "module") {
    if (!info.isArray() || info.size() != 1)
      return 0;
    if (type == "index")
      check_index(info[0]);
    else
      check_module(info[0]);
  } else if (type == "all") {
    if (!info.isArray())
      return 0;
    for (const Json::Value& item : info) {
      std::string module;
      if (!GetString(item, "module_name", &module))
        continue;
      if (module == "index")
        check_index(item);
      else
        check_module(item);
    }
  }
  return static_cast<int>(needed.size());
}

// Every name that becomes a path must be a plain identifier.
bool DefaultExtensionEngine::IsSafeDescription(const Json::Value& description) {
  const Json::Value& info = description["upgrade_info"];
  if (!info.isArray())
    return true;  // the worker answers 2 for this itself
  for (const Json::Value& item : info) {
    if (!item.isObject())
      continue;
    if (item.isMember("module_name") && item["module_name"].isString() &&
        !IsIdentifier(item["module_name"].asString()))
      return false;
    if (item.isMember("version") && item["version"].isString() &&
        !IsIdentifier(item["version"].asString()))
      return false;
    const Json::Value& extensions = item["extensions"];
    if (!extensions.isArray())
      continue;
    for (const Json::Value& extension : extensions) {
      if (!extension.isObject())
        continue;
      for (const char* key : {"extension_name", "version"}) {
        if (extension.isMember(key) && extension[key].isString() &&
            !IsIdentifier(extension[key].asString()))
          return false;
      }
    }
  }
  return true;
}

void DefaultExtensionEngine::OnCallMethod_Upgrade(const std::string& params, Callback* callback) {
  Json::Value root;
  std::string type;
  if (!ParseJsonObject(params, &root) || !GetString(root, "upgrade_type", &type) ||
      !root.isMember("upgrade_info") || !IsSafeDescription(root)) {
    scaffold::AnswerFailure(callback, scaffold::kBadParameters, params);
    return;
  }
  // The run is marked busy when it is accepted, so no second Upgrade or
  // DownLoadAndUnzip can start before its first package.
  bool expected = false;
  if (!busy_.compare_exchange_strong(expected, true)) {
    scaffold::AnswerFailure(callback, kJobAlreadyRunning, "{}");
    return;
  }
  set_package_state(0, static_cast<uint32_t>(CountNeededUpgrades(root)));
  set_progress_callback(callback);
  if (!StartJob([this, root, callback] { UpgradeWorker(root, callback); })) {
    EndBusyJob();
    scaffold::AnswerFailure(callback, scaffold::kHostNotReady, params);
  }
}

void DefaultExtensionEngine::UpgradeWorker(const Json::Value& description, Callback* callback) {
  module_list_.clear();
  extension_list_.clear();
  index_flag_ = false;
  package_number_ = 0;
  std::string tmp = GetDownloadTmpDir();
  ClearOld(tmp, true);

  int result = 0;
  std::string type = description["upgrade_type"].asString();
  const Json::Value& info = description["upgrade_info"];
  if (type == "index" || type == "module") {
    if (!info.isArray() || info.size() != 1)
      result = scaffold::kBadParameters;
    else
      result = type == "index" ? DownloadIndexPackage(info[0]) : DownloadModulePackage(info[0]);
  } else if (type == "all" && info.isArray()) {
    for (const Json::Value& item : info) {
      std::string module;
      bool is_index = GetString(item, "module_name", &module) && module == "index";
      result = is_index ? DownloadIndexPackage(item) : DownloadModulePackage(item);
      if (result != 0)
        break;
    }
  } else {
    result = scaffold::kBadParameters;
  }

  std::string pages = GetLocalPagesDir();
  // Each path the swap touched, and whether an installed copy stood there (moved to ".old").
  // The rollback restores that copy, or removes a path that had none: a half-copied new module
  // or a first index.html would otherwise stay and count as installed.
  std::vector<std::pair<std::string, bool>> recorded;
  if (result == 0 && IsCancelled())
    result = kCancelled;
  if (result == 0) {
    for (const std::string& entry : extension_list_) {
      std::string target = GetExtensionsRoot() + "/" + entry;
      if (!CopyDir(tmp + "/" + entry, target)) {
        std::error_code error;
        fs::remove_all(target, error);
        result = kBackupFailed;
        break;
      }
    }
  }
  if (result == 0 && index_flag_) {
    for (const char* name : {"index.html", "index_version.json"}) {
      std::string path = pages + "/" + name;
      ClearOld(path, false);
      const bool installed = Exists(path);
      if (!BackupPath(path)) {
        result = kBackupFailed;
        break;
      }
      recorded.push_back({path, installed});
      std::error_code error;
      if (!file_system_->CopyFile(tmp + "/" + name, path, &error)) {
        result = kBackupFailed;
        break;
      }
    }
  }
  if (result == 0) {
    for (const std::string& module : module_list_) {
      std::string path = pages + "/" + module;
      ClearOld(path, false);
      const bool installed = Exists(path);
      if (!BackupPath(path)) {
        result = kBackupFailed;
        break;
      }
      recorded.push_back({path, installed});
      if (!CopyDir(tmp + "/" + module, path)) {
        result = kBackupFailed;
        break;
      }
    }
  }
  std::sort(recorded.begin(), recorded.end());
  for (const auto& [path, installed] : recorded) {
    std::error_code error;
    if (result == 0)
      ClearOld(path + ".old", true);
    else if (installed)
      RestorePath(path);
    else
      fs::remove_all(path, error);
  }
  ClearOld(tmp, true);
  EndBusyJob();
  scaffold::AnswerFailure(callback, result, "{}");
}

int DefaultExtensionEngine::DownloadIndexPackage(const Json::Value& item) {
  std::string version, url, md5;
  if (!GetString(item, "version", &version) || !GetString(item, "download_url", &url) ||
      !GetString(item, "md5", &md5))
    return scaffold::kBadParameters;
  if (item.isMember("extensions")) {
    int result = DownloadExtensionPackages(item["extensions"]);
    if (result != 0)
      return result;
  }
  if (CompareVersion(GetIndexVersion(), version) < 0)
    return DownloadUpgradeFile(url, "index.zip", md5, "index.html", kIndexPackage);
  return 0;
}

int DefaultExtensionEngine::DownloadModulePackage(const Json::Value& item) {
  std::string version, url, md5, module;
  if (!GetString(item, "version", &version) || !GetString(item, "download_url", &url) ||
      !GetString(item, "md5", &md5) || !GetString(item, "module_name", &module) ||
      !IsIdentifier(module))
    return scaffold::kBadParameters;
  if (item.isMember("extensions")) {
    int result = DownloadExtensionPackages(item["extensions"]);
    if (result != 0)
      return result;
  }
  if (CompareVersion(GetModuleVersion(module), version) < 0)
    return DownloadUpgradeFile(url, module + ".zip", md5, module, kModulePackage);
  return 0;
}

int DefaultExtensionEngine::DownloadExtensionPackages(const Json::Value& list) {
  if (!list.isArray())
    return scaffold::kBadParameters;
  for (const Json::Value& element : list) {
    std::string version, url, md5, name;
    if (!GetString(element, "version", &version) || !GetString(element, "download_url", &url) ||
        !GetString(element, "md5", &md5) || !GetString(element, "extension_name", &name) ||
        !IsIdentifier(name) || !IsIdentifier(version))
      return scaffold::kBadParameters;
    std::string entry = name + "/" + version;
    if (Exists(GetExtensionsRoot() + "/" + entry) ||
        std::find(extension_list_.begin(), extension_list_.end(), entry) != extension_list_.end())
      continue;
    int result = DownloadUpgradeFile(url, name + "_" + version, md5, entry, kExtensionPackage);
    if (result != 0)
      return result;
  }
  return 0;
}

int DefaultExtensionEngine::DownloadUpgradeFile(const std::string& url,
                                                const std::string& file_name,
                                                const std::string& md5,
                                                const std::string& target,
                                                int kind) {
  ++package_number_;
  std::string tmp = GetDownloadTmpDir();
  std::error_code error;
  if (!file_system_->CreateFolders(tmp, &error)) {
    Log(3, "[DefaultExtensionEngine::DownloadUpgradeFile] create directories failed! msg = " +
               error.message());
    return kDownloadFolderNotCreated;
  }
  if (IsCancelled())
    return kCancelled;
  std::string package = tmp + "/" + file_name;
  auto connection = NewConnection();
  bool downloaded = false;
  for (int attempt = 0; attempt < 3 && !downloaded && !IsCancelled(); ++attempt) {
    downloaded = connection->Download(url, package, this);
    if (!downloaded && !IsCancelled())
      Wait(kUpgradeRetryWaitMs);
  }
  if (IsCancelled())
    return kCancelled;
  if (!downloaded)
    return kPackageDownloadFailed;
  if (ToUpper(Md5OfFile(package)) != ToUpper(md5))
    return kPackageMd5Mismatch;
  if (!unzip::UnzipToDir(package, tmp))
    return kPackageUnpackFailed;
  if (!Exists(tmp + "/" + target))
    return kPackageContentMissing;
  if (kind == kIndexPackage) {
    index_flag_ = true;
    if (!Exists(tmp + "/index_version.json"))
      return kPackageContentMissing;
  } else if (kind == kModulePackage) {
    module_list_.push_back(target);
  } else {
    extension_list_.push_back(target);
  }
  return 0;
}

bool DefaultExtensionEngine::CopyDir(const std::string& from, const std::string& to) {
  std::error_code error;
  if (!file_system_->CreateFolders(to, &error)) {
    Log(3, "[DefaultExtensionEngine::CopyDir] create directories failed, msg = " + error.message());
    return false;
  }
  fs::recursive_directory_iterator it(from, error);
  for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    std::error_code status_error;
    fs::file_status status = it->symlink_status(status_error);
    if (fs::is_directory(status) || !fs::is_regular_file(status))
      continue;
    fs::path destination = fs::path(to) / fs::relative(it->path(), from, status_error);
    if (status_error)
      return false;
    std::error_code step_error;
    if (!file_system_->CreateFolders(destination.parent_path().string(), &step_error)) {
      Log(3, "[DefaultExtensionEngine::CopyDir] create directories failed, msg = " +
                 step_error.message());
      return false;
    }
    if (!file_system_->CopyFile(it->path().string(), destination.string(), &step_error)) {
      Log(3, "[DefaultExtensionEngine::CopyDir] copy failed, msg = " + step_error.message());
      return false;
    }
  }
  return !error;
}

void DefaultExtensionEngine::ClearOld(const std::string& path, bool remove) {
  if (!Exists(path))
    return;
  std::error_code error;
  fs::remove_all(path + ".old", error);
  if (remove)
    fs::remove_all(path, error);
}

bool DefaultExtensionEngine::BackupPath(const std::string& path) {
  if (!Exists(path))
    return true;
  std::error_code error;
  return file_system_->Rename(path, path + ".old", &error);
}

bool DefaultExtensionEngine::RestorePath(const std::string& path) {
  if (!Exists(path + ".old"))
    return true;
  std::error_code error;
  fs::remove_all(path, error);
  return file_system_->Rename(path + ".old", path, &error);
}

}  // namespace ems

