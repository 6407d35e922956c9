// The upgrade run of the local pages, their modules and the plug-ins they
// need: download, verify and unpack every package, then swap them in with
// backups, or roll back.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "plugins/ambrel/ambrel_util.h"
#include "plugins/ambrel/engine_upgrade.h"
#include "plugins/ambrel/unzip/unzip_to_dir.h"
#include "plugins/scaffold/method_answer.h"

namespace fs = std::filesystem;

namespace ems {

namespace {

// Accepts one upgrade at a time and runs it as a job: the needed packages are downloaded, checked
// and unpacked into the download folder before anything installed is touched. Plug-ins are then
// copied into new version folders, and index files and modules are swapped in one by one, the old
// copy renamed to .old. A Run passed through these steps carries what was unpacked and which paths
// were swapped; Settle reads it to drop the backups or put them back. RollBackKilledRun does the
// restoring at start for a run that never reached Settle.
enum PackageKind { kIndexPackage, kModulePackage, kExtensionPackage };

}  // namespace

void PageUpgrade::AddMethods(MethodTable* table) {
  auto add = [&](const char* name, auto handler) { AddMethod(table, name, this, handler); };
  add("CheckForUpgrade", &PageUpgrade::CheckForUpgrade);
  add("Upgrade", &PageUpgrade::Upgrade);
  add("CancelUpgrade", &PageUpgrade::CancelUpgrade);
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
  // The job captures root by value because this call returns without waiting for the worker. When
  // no job starts, the busy mark has to be given back here, or later upgrades would be answered
  // kJobAlreadyRunning.
  if (!jobs_->StartJob([this, root, callback] { UpgradeWorker(root, callback); })) {
    jobs_->EndBusyJob();
    scaffold::AnswerFailure(callback, scaffold::kHostNotReady, params);
  }
}

// Only requests the stop: the run sees it through IsCancelled and answers its own callback with
// kCancelled. A request that comes after the downloads has no effect on the run, since installing
// and swapping do not look for it.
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
  // Starting with an emptied folder keeps leftovers of an earlier run from passing the content
  // checks in DownloadUpgradeFile.
  ClearOld(tmp, true);
  int result = DownloadPackages(description, &run);
  // The last point where a cancel is honoured; from here on the run either completes or fails and
  // is rolled back by Settle.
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
  // Settle must come before the folder is cleared, because it may move backups there, and before
  // EndBusyJob, so that no new run touches these paths while they are being restored.
  Settle(result, &run);
  ClearOld(tmp, true);
  jobs_->EndBusyJob();
  scaffold::AnswerFailure(callback, result, "{}");
}

// The types "index" and "module" take exactly one entry; "all" takes a list, in which an entry
// named index is the page itself and the others are modules. The first failure ends the loop, and
// nothing has been installed at that point.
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
    // A partly copied folder has to go, because the mere existence of name/version is what marks a
    // plug-in as installed. Folders finished earlier in the loop stay.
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
  // Read before BackupPath, whose rename would make the path look absent.
  const bool installed = PathExists(path);
  if (!BackupPath(path))
    return kBackupFailed;
  // Recorded after the move and before the copy: a copy that breaks off is then undone by Settle,
  // while a failed move has left the installed copy where it was.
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
  const std::string tmp = services_->GetDownloadTmpDir();
  for (const auto& [path, installed] : run->recorded) {
    std::error_code error;
    if (result == 0) {
      // The backup leaves its name in one step before it is removed: a removal killed midway
      // leaves a part of it in the download folder, which the next run empties, never under the
      // name the start rolls back from.
      const std::string old = path + ".old";
      const std::string gone = tmp + "/settled." + fs::path(path).filename().string();
      if (PathExists(old) && services_->file_system()->Rename(old, gone, &error))
        fs::remove_all(gone, error);
      else
        ClearOld(old, true);
    } else if (installed)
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

// Takes one package from download to unpacked content and enters it in run only after its target
// is found. Packages all unpack into the same folder, so target names the path this one must have
// produced, such as index.html, math or player/1.0.0.1.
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
  // Up to three attempts over one connection, with a wait after a failure. A cancel ends the loop
  // early and is tested before downloaded, so a stopped transfer is reported as cancelled, not as
  // a failed download.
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

// Copies regular files and builds their parent folders as it meets them: js/a.js under from
// becomes js/a.js under to. Empty subfolders and symbolic links are left out. Files copied before
// a failure stay, so undoing a partial copy is up to the caller.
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
  // A failed increment ends the loop with error set, so an incomplete walk is not taken for a full
  // copy.
  return !error;
}

void PageUpgrade::RollBackKilledRun() {
  const std::string pages = services_->GetLocalPagesDir();
  constexpr char kOld[] = ".old";
  constexpr size_t kOldSize = sizeof(kOld) - 1;
  // Names are collected first and restored after the walk, because restoring renames entries of
  // the very folder being iterated.
  std::vector<std::string> swapped;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(pages, error)) {
    const std::string name = entry.path().filename().string();
    // The name math.old has 8 characters, 4 of them the suffix, which leaves math; a bare .old is
    // passed over.
    if (name.size() <= kOldSize || name.compare(name.size() - kOldSize, kOldSize, kOld) != 0)
      continue;
    // Only what a swap moves aside: the index files, and modules (folders with their version).
    const std::string installed = name.substr(0, name.size() - kOldSize);
    const bool index = installed == "index.html" || installed == "index_version.json";
    const bool module = IsIdentifier(installed) && entry.is_directory(error) &&
                        fs::is_regular_file(entry.path() / "version.json", error);
    if (index || module)
      swapped.push_back(pages + "/" + installed);
  }
  for (const std::string& path : swapped) {
    if (!RestorePath(path))
      services_->Log(3, "[PageUpgrade::RollBackKilledRun] cannot restore " + path);
  }
}

// A path with nothing installed counts as backed up, so a first install goes on; Settle then knows
// from the recorded flag that there is nothing to restore.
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
  // The new or half-copied version must go first: a rename cannot replace a folder that still has
  // content.
  fs::remove_all(path, error);
  return services_->file_system()->Rename(path + ".old", path, &error);
}

}  // namespace ems
