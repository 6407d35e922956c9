// Upgrade of the local pages, their modules and the plug-ins they need: the
// update check, then download, verify, unpack and swap with backups.
#include <algorithm>
#include <filesystem>
#include <set>

#include "plugins/ambrel/ambrel_util.h"
#include "plugins/ambrel/engine_upgrade.h"
#include "plugins/ambrel/unzip/unzip_to_dir.h"
#include "plugins/scaffold/method_answer.h"

namespace fs = std::filesystem;

namespace ems {

namespace {

enum PackageKind { kIndexPackage, kModulePackage, kExtensionPackage };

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

void PageUpgrade::AddMethods(MethodTable* table) {
  auto add = [&](const char* name, void (PageUpgrade::*handler)(const std::string&, Callback*)) {
    (*table)[name] = [this, handler](const std::string& params, Callback* callback) {
      (this->*handler)(params, callback);
    };
  };
  add("CheckForUpgrade", &PageUpgrade::CheckForUpgrade);
  add("Upgrade", &PageUpgrade::Upgrade);
  add("CancelUpgrade", &PageUpgrade::CancelUpgrade);
}

std::string PageUpgrade::GetIndexVersion() {
  return VersionIn(services_->GetLocalPagesDir() + "/index_version.json");
}

std::string PageUpgrade::GetModuleVersion(const std::string& module) {
  return VersionIn(services_->GetLocalPagesDir() + "/" + module + "/version.json");
}

std::string PageUpgrade::MakeSign(const std::string& text) {
  std::string key = services_->settings().ambrel.signing_key;
  std::vector<std::string> pieces = SplitString(text + "&key=" + key, "&");
  std::sort(pieces.begin(), pieces.end());
  std::string joined;
  for (size_t i = 0; i < pieces.size(); ++i)
    joined += (i ? "&" : "") + pieces[i];
  return Md5OfText(joined);
}

void PageUpgrade::CheckForUpgrade(const std::string& params, Callback* callback) {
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
  services_->Log(1, "EM::_CheckForUpdates upgrade_type=" + type);
}

void PageUpgrade::GetUpgradeInfo(const std::string& type,
                                 Callback* callback,
                                 const std::string& module) {
  std::string web_version = type == "module" ? GetModuleVersion(module) : GetIndexVersion();
  char device_id[64] = {0};
  if (ExtensionContext* context = services_->context()) {
    std::lock_guard<std::recursive_mutex> lock(context->lock());
    if (auto* host = context->host()) {
      if (auto* api = host->GetApiDelegate())
        api->GetDeviceId(device_id, sizeof(device_id));
    }
  }
  std::vector<std::pair<std::string, std::string>> fields = {
      {"pn", services_->pn()}, {"tn", services_->tn()}, {"web_version", web_version},
      {"upgrade_type", type},  {"module", module},      {"platform", "Windows"},
      {"guid", device_id}};
  // The sign covers the raw values; the body carries them form-encoded.
  std::string raw, body;
  for (const auto& field : fields) {
    raw += (raw.empty() ? "" : "&") + field.first + "=" + field.second;
    body += (body.empty() ? "" : "&") + field.first + "=" + FormEncode(field.second);
  }
  std::string sign = MakeSign(raw);
  body += "&sign=" + sign;
  std::string url = services_->server_url() + "/architecture/get/update/info";
  if (!jobs_->StartJob([=] { RequestUpgradeInfo(url, body, callback); })) {
    scaffold::AnswerFailure(callback, scaffold::kHostNotReady, "{}");
    return;
  }
  services_->Log(1, "EM::GetUpgradeInfo " + raw + "&sign=" + sign);
}

void PageUpgrade::RequestUpgradeInfo(const std::string& url,
                                     const std::string& body,
                                     Callback* callback) {
  std::string answer = services_->NewConnection()->Post(url, body);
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

int PageUpgrade::CountNeededUpgrades(const Json::Value& description) {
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
          IsIdentifier(version) &&
          !PathExists(services_->GetExtensionsRoot() + "/" + name + "/" + version))
        needed.insert(name + "/" + version);
    }
  };
  auto check_index = [&](const Json::Value& item) {
    std::string version;
    if (!GetString(item, "version", &version))
      return;
    if (services_->CompareVersion(version, GetIndexVersion()) > 0)
      needed.insert("index.html");
    check_extensions(item);
  };
  auto check_module = [&](const Json::Value& item) {
    std::string module, version;
    if (!GetString(item, "module_name", &module) || !GetString(item, "version", &version) ||
        !IsIdentifier(module))
      return;
    if (services_->CompareVersion(version, GetModuleVersion(module)) > 0)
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
bool PageUpgrade::IsSafeDescription(const Json::Value& description) {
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

void PageUpgrade::Upgrade(const std::string& params, Callback* callback) {
  Json::Value root;
  std::string type;
  if (!ParseJsonObject(params, &root) || !GetString(root, "upgrade_type", &type) ||
      !root.isMember("upgrade_info") || !IsSafeDescription(root)) {
    scaffold::AnswerFailure(callback, scaffold::kBadParameters, params);
    return;
  }
  // The run is marked busy when it is accepted, so no second Upgrade or
  // DownLoadAndUnzip can start before its first package.
  if (!jobs_->BeginBusyJob(callback, 0, static_cast<uint32_t>(CountNeededUpgrades(root)))) {
    scaffold::AnswerFailure(callback, kJobAlreadyRunning, "{}");
    return;
  }
  if (!jobs_->StartJob([this, root, callback] { UpgradeWorker(root, callback); })) {
    jobs_->EndBusyJob();
    scaffold::AnswerFailure(callback, scaffold::kHostNotReady, params);
  }
}

void PageUpgrade::CancelUpgrade(const std::string&, Callback* callback) {
  // Only an Upgrade or DownLoadAndUnzip can be cancelled; resource downloads
  // have CancelDownload.
  if (jobs_->CancelBusyJob())
    scaffold::AnswerSuccess(callback, "{\"ret\":true}");
  else
    scaffold::AnswerFailure(callback, kNothingToCancel, "{\"ret\":false}");
}

void PageUpgrade::UpgradeWorker(const Json::Value& description, Callback* callback) {
  Run run;
  jobs_->set_package_state(0, jobs_->package_count());
  std::string tmp = services_->GetDownloadTmpDir();
  ClearOld(tmp, true);
  int result = DownloadPackages(description, &run);
  if (result == 0 && jobs_->IsCancelled())
    result = kCancelled;
  if (result == 0)
    result = InstallExtensions(run);
  if (result == 0 && run.index) {
    for (const char* name : {"index.html", "index_version.json"}) {
      result = SwapIn(tmp, name, false, &run);
      if (result != 0)
        break;
    }
  }
  if (result == 0) {
    for (const std::string& module : run.modules) {
      result = SwapIn(tmp, module, true, &run);
      if (result != 0)
        break;
    }
  }
  Settle(result, &run);
  ClearOld(tmp, true);
  jobs_->EndBusyJob();
  scaffold::AnswerFailure(callback, result, "{}");
}

int PageUpgrade::DownloadPackages(const Json::Value& description, Run* run) {
  std::string type = description["upgrade_type"].asString();
  const Json::Value& info = description["upgrade_info"];
  if (type == "index" || type == "module") {
    if (!info.isArray() || info.size() != 1)
      return scaffold::kBadParameters;
    return type == "index" ? DownloadIndexPackage(info[0], run)
                           : DownloadModulePackage(info[0], run);
  }
  if (type != "all" || !info.isArray())
    return scaffold::kBadParameters;
  for (const Json::Value& item : info) {
    std::string module;
    bool is_index = GetString(item, "module_name", &module) && module == "index";
    int result = is_index ? DownloadIndexPackage(item, run) : DownloadModulePackage(item, run);
    if (result != 0)
      return result;
  }
  return 0;
}

// Plug-in versions go into place as new folders: none of them was installed before.
int PageUpgrade::InstallExtensions(const Run& run) {
  std::string tmp = services_->GetDownloadTmpDir();
  for (const std::string& entry : run.extensions) {
    std::string target = services_->GetExtensionsRoot() + "/" + entry;
    if (!CopyDir(tmp + "/" + entry, target)) {
      std::error_code error;
      fs::remove_all(target, error);
      return kBackupFailed;
    }
  }
  return 0;
}

// Moves the installed |name| of the local pages aside and copies the new one
// from |tmp| in its place; the move is recorded for Settle.
int PageUpgrade::SwapIn(const std::string& tmp, const std::string& name, bool folder, Run* run) {
  std::string path = services_->GetLocalPagesDir() + "/" + name;
  ClearOld(path, false);
  const bool installed = PathExists(path);
  if (!BackupPath(path))
    return kBackupFailed;
  run->recorded.push_back({path, installed});
  std::error_code error;
  bool copied = folder ? CopyDir(tmp + "/" + name, path)
                       : services_->file_system()->CopyFile(tmp + "/" + name, path, &error);
  return copied ? 0 : kBackupFailed;
}

// After a success the backups go; after a failure each recorded path gets its
// installed copy back, or is removed when it had none: a half-copied new module
// or a first index.html would otherwise stay and count as installed.
void PageUpgrade::Settle(int result, Run* run) {
  std::sort(run->recorded.begin(), run->recorded.end());
  for (const auto& [path, installed] : run->recorded) {
    std::error_code error;
    if (result == 0)
      ClearOld(path + ".old", true);
    else if (installed)
      RestorePath(path);
    else
      fs::remove_all(path, error);
  }
}

int PageUpgrade::DownloadIndexPackage(const Json::Value& item, Run* run) {
  std::string version, url, md5;
  if (!GetString(item, "version", &version) || !GetString(item, "download_url", &url) ||
      !GetString(item, "md5", &md5))
    return scaffold::kBadParameters;
  if (item.isMember("extensions")) {
    int result = DownloadExtensionPackages(item["extensions"], run);
    if (result != 0)
      return result;
  }
  if (services_->CompareVersion(GetIndexVersion(), version) < 0)
    return DownloadUpgradeFile(url, "index.zip", md5, "index.html", kIndexPackage, run);
  return 0;
}

int PageUpgrade::DownloadModulePackage(const Json::Value& item, Run* run) {
  std::string version, url, md5, module;
  if (!GetString(item, "version", &version) || !GetString(item, "download_url", &url) ||
      !GetString(item, "md5", &md5) || !GetString(item, "module_name", &module) ||
      !IsIdentifier(module))
    return scaffold::kBadParameters;
  if (item.isMember("extensions")) {
    int result = DownloadExtensionPackages(item["extensions"], run);
    if (result != 0)
      return result;
  }
  if (services_->CompareVersion(GetModuleVersion(module), version) < 0)
    return DownloadUpgradeFile(url, module + ".zip", md5, module, kModulePackage, run);
  return 0;
}

int PageUpgrade::DownloadExtensionPackages(const Json::Value& list, Run* run) {
  if (!list.isArray())
    return scaffold::kBadParameters;
  for (const Json::Value& element : list) {
    std::string version, url, md5, name;
    if (!GetString(element, "version", &version) || !GetString(element, "download_url", &url) ||
        !GetString(element, "md5", &md5) || !GetString(element, "extension_name", &name) ||
        !IsIdentifier(name) || !IsIdentifier(version))
      return scaffold::kBadParameters;
    std::string entry = name + "/" + version;
    if (PathExists(services_->GetExtensionsRoot() + "/" + entry) ||
        std::find(run->extensions.begin(), run->extensions.end(), entry) != run->extensions.end())
      continue;
    int result = DownloadUpgradeFile(url, name + "_" + version, md5, entry, kExtensionPackage, run);
    if (result != 0)
      return result;
  }
  return 0;
}

int PageUpgrade::DownloadUpgradeFile(const std::string& url,
                                     const std::string& file_name,
                                     const std::string& md5,
                                     const std::string& target,
                                     int kind,
                                     Run* run) {
  jobs_->NextPackage();
  std::string tmp = services_->GetDownloadTmpDir();
  std::error_code error;
  if (!services_->file_system()->CreateFolders(tmp, &error)) {
    services_->Log(
        3, "[DefaultExtensionEngine::DownloadUpgradeFile] create directories failed! msg = " +
               error.message());
    return kDownloadFolderNotCreated;
  }
  if (jobs_->IsCancelled())
    return kCancelled;
  std::string package = tmp + "/" + file_name;
  auto connection = services_->NewConnection();
  bool downloaded = false;
  for (int attempt = 0; attempt < 3 && !downloaded && !jobs_->IsCancelled(); ++attempt) {
    downloaded = connection->Download(url, package, jobs_);
    if (!downloaded && !jobs_->IsCancelled())
      jobs_->Wait(kUpgradeRetryWaitMs);
  }
  if (jobs_->IsCancelled())
    return kCancelled;
  if (!downloaded)
    return kPackageDownloadFailed;
  if (ToUpper(Md5OfFile(package)) != ToUpper(md5))
    return kPackageMd5Mismatch;
  if (!unzip::UnzipToDir(package, tmp))
    return kPackageUnpackFailed;
  if (!PathExists(tmp + "/" + target))
    return kPackageContentMissing;
  if (kind == kIndexPackage) {
    run->index = true;
    if (!PathExists(tmp + "/index_version.json"))
      return kPackageContentMissing;
  } else if (kind == kModulePackage) {
    run->modules.push_back(target);
  } else {
    run->extensions.push_back(target);
  }
  return 0;
}

bool PageUpgrade::CopyDir(const std::string& from, const std::string& to) {
  std::error_code error;
  if (!services_->file_system()->CreateFolders(to, &error)) {
    services_->Log(
        3, "[DefaultExtensionEngine::CopyDir] create directories failed, msg = " + error.message());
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
    if (!services_->file_system()->CreateFolders(destination.parent_path().string(), &step_error)) {
      services_->Log(3, "[DefaultExtensionEngine::CopyDir] create directories failed, msg = " +
                            step_error.message());
      return false;
    }
    if (!services_->file_system()->CopyFile(it->path().string(), destination.string(),
                                            &step_error)) {
      services_->Log(
          3, "[DefaultExtensionEngine::CopyDir] copy failed, msg = " + step_error.message());
      return false;
    }
  }
  return !error;
}

bool PageUpgrade::BackupPath(const std::string& path) {
  if (!PathExists(path))
    return true;
  std::error_code error;
  return services_->file_system()->Rename(path, path + ".old", &error);
}

bool PageUpgrade::RestorePath(const std::string& path) {
  if (!PathExists(path + ".old"))
    return true;
  std::error_code error;
  fs::remove_all(path, error);
  return services_->file_system()->Rename(path + ".old", path, &error);
}

}  // namespace ems
