/*
 * Reads the update JSON into version, notes, flags and up to two package records, and looks on
 * disk for a package whose MD5 matches. ParseUpdateInfo has to run first: it fills the records and
 * remembers the file's path, and FindDownloadedPackage searches that file's folder before the
 * fixed volumes. A match leaves its folder and a found flag in the manager. DoParsePackageInfoFile
 * separately reads the list of files that belong to a package. Parse failures are logged and set
 * as the run's status, while a package that is not found is only logged.
 */
#include "pc_update_exe/app/update_info_manager.h"

#include <json/json.h>

#include <algorithm>
#include <cctype>

#include "pc_update_exe/app/json_file.h"
#include "pc_update_exe/report/run_data_reporter.h"
#include "pc_update_exe/runner/install_files.h"
#include "pc_update_exe/util/updater_log.h"
#include "pc_update_exe/util/updater_utils.h"
#include "platform/os/fixed_volumes.h"

namespace {

// The lambda takes unsigned char because tolower is undefined for negative values, which a plain
// char can hold.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Used only to put a refused package object into the log in readable form.
std::string StyledText(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "   ";
  return Json::writeString(builder, value);
}

// Returns nothing, so each caller returns false itself. It sets the status but does not call
// Report.
void Fail(int phase, int code, const std::string& text) {
  UpdaterLog(kLogError, text);
  RunDataReporter::GetInstance()->SetStatus(kWorkFail, phase, code, text, "");
}

// "/a/b/c.json" gives "/a/b". Without a slash the result is empty, which CheckPackageExist refuses
// as a folder.
std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Text members must be texts when present; a missing one reads as empty.
bool OptionalText(const Json::Value& object, const char* name, std::string* out) {
  // On a const value a missing member reads as null, so absent and explicit null are treated
  // alike. Callers make sure |object| is a JSON object first, because jsoncpp does not allow this
  // lookup on other types such as arrays or texts.
  const Json::Value& member = object[name];
  if (member.isNull()) {
    out->clear();
    return true;
  }
  if (!member.isString())
    return false;
  *out = member.asString();
  return true;
}

}  // namespace

// Accepts both cases; comparisons rely on the digests having been lower-cased elsewhere.
bool IsMd5Text(const std::string& text) {
  return text.size() == 32 && std::all_of(text.begin(), text.end(), [](unsigned char c) {
           return std::isxdigit(c) != 0;
         });
}

// "x/y/app.zip" gives "app.zip". An empty result means the URL yields no usable file name, and
// CheckOnePackage then refuses the package.
std::string PackageInfo::PackageFileName() const {
  size_t slash = download_url.rfind('/');
  if (slash == std::string::npos)
    return std::string();
  std::string name = download_url.substr(slash + 1);
  // The name is appended to the package folder, so "." and ".." would point at a folder instead of
  // a file in it.
  if (name.empty() || name == "." || name == ".." || name.find('\\') != std::string::npos)
    return std::string();
  return name;
}

namespace app {

// False does not always mean a broken file: a well-formed one without a content object also ends
// in false, with a success code. Members assigned before a later check fails keep their new
// values.
bool UpdateInfoManager::ParseUpdateInfo(const std::string& path) {
  RunDataReporter* reporter = RunDataReporter::GetInstance();
  if (!FileExists(path)) {
    Fail(kPhaseReqUpdate, kCodeNoFileDir,
         "UpdateInfoManager::ParseUpdateInfo config on exists, config path:" + path);
    return false;
  }
  update_file_ = path;
  // The packages are those of this file only: one an earlier file offered
  // must not be installed for a file that offers none.
  full_package_.reset();
  patch_package_.reset();
  Json::Value root;
  bool parsed = ParseJsonObject(ReadWholeFile(path), &root);
  if (!parsed) {
    Fail(kPhaseReqUpdate, kCodeIllegJson,
         "UpdateInfoManager::ParseUpdateInfo parse " + path + "error! root is not object. ret = 0");
    return false;
  }
  // The strategy is optional. A missing or non-boolean flag leaves the member at its previous
  // value instead of resetting it.
  const Json::Value& strategy = root["strategy"];
  if (strategy.isObject()) {
    if (strategy["force"].isBool())
      force_ = strategy["force"].asBool();
    if (strategy["silent"].isBool())
      silent_ = strategy["silent"].asBool();
  }
  const Json::Value& config = root["config"];
  // Only the presence of "package" is checked here; its type is checked after the content, so a
  // file without content counts as "no new version" whatever its package holds.
  if (!config.isObject() || !config["version"].isString() || !config.isMember("package")) {
    Fail(kPhaseReqUpdate, kCodeIllegJson,
         "UpdateInfoManager::ParseUpdateInfo parse " + path +
             "error! not config object or not version or not package.");
    return false;
  }
  version_ = config["version"].asString();
  std::string product_url;
  if (!OptionalText(config, "product_url", &product_url)) {
    Fail(kPhaseReqUpdate, kCodeIllegJson,
         "UpdateInfoManager::ParseUpdateInfo parse " + path +
             "error! not config object or not version or not package.");
    return false;
  }
  product_url_ = product_url;
  reporter->SetTarVer(version_);
  const Json::Value& content = config["content"];
  // No content object means there is nothing to install, so the status is set directly with
  // kCodeSuccess and not through Fail.
  if (!content.isObject()) {
    UpdaterLog(kLogError, "no new version");
    reporter->SetStatus(kWorkWip, kPhaseReqUpdate, kCodeSuccess, "no new version", "");
    return false;
  }
  // The setting "ch" selects the key "cn"; any other language gets "en". Missing notes give an
  // empty text, not an error.
  const Json::Value& notes = content[language_ == "ch" ? "cn" : "en"];
  content_ = notes.isString() ? notes.asString() : std::string();
  const Json::Value& package = config["package"];
  if (!package.isObject()) {
    Fail(kPhaseReqUpdate, kCodeIllegJson,
         "UpdateInfoManager::ParseUpdateInfo parse " + path + " error! not content obj.");
    return false;
  }
  // |record| points at the member itself, so the loop below fills full_package_ and patch_package_
  // in place.
  struct Kind {
    const char* key;
    const char* error;
    int kind;
    std::unique_ptr<PackageInfo>* record;
  } kinds[] = {
      {"full_package", "Parse full package info error ", PackageInfo::kFull, &full_package_},
      {"patch_package", "Parse patch package info error ", PackageInfo::kPatch, &patch_package_},
  };
  // Either package may be absent, and its record then stays null from the reset above. With both
  // absent the parse still succeeds, and FindDownloadedPackage is what answers false.
  for (const Kind& kind : kinds) {
    if (!package.isMember(kind.key))
      continue;
    kind.record->reset(new PackageInfo());
    if (!ParsePackageInfo(package[kind.key], kind.record->get())) {
      UpdaterLog(kLogError, std::string("app::UpdateInfoManager::ParseUpdateInfo") + kind.error +
                                StyledText(package[kind.key]));
      // ParsePackageInfo has already set the failure status through Fail, so this reports that
      // one.
      reporter->Report();
      return false;
    }
    (*kind.record)->kind = kind.kind;
  }
  return true;
}

// Only the space_required object and a text md5 are mandatory. Whether the URL and the digest are
// usable is left to CheckOnePackage.
bool UpdateInfoManager::ParsePackageInfo(const Json::Value& package, PackageInfo* info) {
  const char kIllegalPackage[] = "UpdateInfoManager::ParsePackageInfo illegal package obj";
  if (!package.isObject() || !info) {
    Fail(kPhaseReqUpdate, kCodeIllegJson, kIllegalPackage);
    return false;
  }
  if (!OptionalText(package, "download_url", &info->download_url)) {
    Fail(kPhaseReqUpdate, kCodeIllegJson, kIllegalPackage);
    return false;
  }
  info->backup_download_urls.clear();
  const Json::Value& backups = package["backup_download_url"];
  // Anything but an array leaves the list empty, and entries that are not texts are skipped
  // without failing the package.
  if (backups.isArray()) {
    for (const Json::Value& url : backups) {
      if (url.isString())
        info->backup_download_urls.push_back(url.asString());
    }
  }
  const Json::Value& space = package["space_required"];
  if (!space.isObject()) {
    Fail(kPhaseReqUpdate, kCodeIllegJson, "UpdateInfoManager::ParsePackageInfo missing space_required obj");
    return false;
  }
  // A missing size is null and passes, with 0 as its fallback below; "10" as text, 1.5 or
  // 9223372036854775808 fails the package.
  for (const char* name : {"decompress", "replace"}) {
    const Json::Value& value = space[name];
    // A size no 64-bit signed integer holds is as bad as a text.
    if (!value.isNull() && !value.isInt64()) {
      Fail(kPhaseReqUpdate, kCodeIllegJson, "UpdateInfoManager::ParsePackageInfo missing space_required obj");
      return false;
    }
  }
  info->decompress = JsonInt(space, "decompress", 0);
  info->replace = JsonInt(space, "replace", 0);
  if (!OptionalText(package, "version_required", &info->version_required)) {
    Fail(kPhaseReqUpdate, kCodeIllegJson, kIllegalPackage);
    return false;
  }
  const Json::Value& md5 = package["md5"];
  if (!md5.isString()) {
    Fail(kPhaseReqUpdate, kCodeIllegJson, "UpdateInfoManager::ParsePackageInfo missing md5 obj");
    return false;
  }
  info->single_file_urls.clear();
  const Json::Value& singles = package["single_file_url"];
  if (singles.isArray()) {
    for (const Json::Value& url : singles) {
      if (url.isString())
        info->single_file_urls.push_back(url.asString());
    }
  }
  // Lower-cased because CheckOnePackage compares it with a plain != against a lower-cased digest
  // of the file.
  info->md5 = Lower(md5.asString());
  // Reached only after every check above, so a refused package is not counted.
  ++package_count_;
  return true;
}

// Refuses ".." as a whole component only: "a/../b" fails even though it stays inside, while
// "..a/b" passes. An embedded NUL is refused because C path calls would stop there and see a
// different name.
bool IsContainedItemName(const std::string& name) {
  if (name.empty() || name[0] == '/' || name.find('\0') != std::string::npos)
    return false;
  size_t start = 0;
  // The <= lets a trailing slash end in one empty component: for "a/" start becomes 2, equal to
  // the size, which compare still accepts. The next step moves start past the size and ends the
  // loop.
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos)
      end = name.size();
    if (name.compare(start, end - start, "..") == 0 && end - start == 2)
      return false;
    start = end + 1;
  }
  return true;
}

// Failures here are set under kPhaseInstall, unlike those of the update JSON. An empty file_group
// is accepted; a bad item stops the parse with the items before it already in the list.
bool UpdateInfoManager::DoParsePackageInfoFile(const std::string& path, PackageInfo* info) {
  auto fail = [](int code, const std::string& text) {
    Fail(kPhaseInstall, code, text);
    return false;
  };
  if (!info)
    return fail(kCodeNullPtr, "UpdateInfoManager::DoParsePackageInfoFile package_info ptr is null");
  if (!FileExists(path))
    return fail(kCodeNoFileDir, "package_info.json file does not exist, path:" + path);
  Json::Value root;
  if (!ParseJsonObject(ReadWholeFile(path), &root))
    return fail(kCodeIllegJson, "UpdateInfoManager::DoParsePackageInfoFile parse package_info.json failed");
  if (!root.isMember("file_group"))
    return fail(kCodeIllegJson,
                "UpdateInfoManager::DoParsePackageInfoFile parse package_info.json failed, "
                "file_group not exist");
  const Json::Value& group = root["file_group"];
  if (!group.isArray())
    return fail(kCodeIllegJson,
                "UpdateInfoManager::DoParsePackageInfoFile package_info.json file_group is not an "
                "array");
  info->file_group.clear();
  for (const Json::Value& item : group) {
    // The && chain keeps the key lookups from running on an item that is not an object, and the
    // name from being read when it is not a text.
    bool valid = item.isObject();
    for (const char* key : {"name", "tag", "old_md5", "patch_md5", "new_md5"})
      valid = valid && item[key].isString();
    // Names become paths below unzip_dir, the version folders and the
    // install root: only relative names that cannot climb out.
    valid = valid && IsContainedItemName(item["name"].asString());
    if (!valid)
      return fail(kCodeIllegJson, "UpdateInfoManager::DoParsePackageInfoFile file_group item error");
    PackageFileItem file;
    file.tag = item["tag"].asString();
    file.name = item["name"].asString();
    file.old_md5 = Lower(item["old_md5"].asString());
    file.new_md5 = Lower(item["new_md5"].asString());
    file.patch_md5 = Lower(item["patch_md5"].asString());
    info->file_group.push_back(file);
  }
  return true;
}

// Cheap checks come first, and the digest, which needs the file's contents, comes last. Only a
// full match changes the manager's state.
bool UpdateInfoManager::CheckOnePackage(const std::string& package_dir, const PackageInfo* info) {
  if (!info)
    return false;
  if (info->download_url.empty() || info->md5.empty()) {
    UpdaterLog(kLogInfo, "UpdateInfoManager:url empty or md5 empty");
    return false;
  }
  if (info->download_url.find('/') == std::string::npos) {
    UpdaterLog(kLogInfo, "UpdateInfoManager:download_url format error");
    return false;
  }
  std::string name = info->PackageFileName();
  if (name.empty() || !IsMd5Text(info->md5)) {
    UpdaterLog(kLogInfo, "UpdateInfoManager:download_url format error");
    return false;
  }
  std::string file = package_dir + "/" + name;
  if (!FileExists(file)) {
    UpdaterLog(kLogInfo, "UpdateInfoManager:package not exist");
    return false;
  }
  std::string md5 = Lower(CalcFileMd5(file));
  if (md5 != info->md5) {
    UpdaterLog(kLogInfo, "UpdateInfoManager::CheckPackageExist no exist update package");
    return false;
  }
  // This is the parent of package_dir: "/d/upd/package_dir" stores "/d/upd", the folder
  // CheckPackageExist was given.
  package_folder_ = FolderOf(package_dir);
  if (info->kind == PackageInfo::kFull) {
    full_found_ = true;
    UpdaterLog(kLogInfo, "UpdateInfoManager Full :" + file + "exist");
  } else {
    patch_found_ = true;
    UpdaterLog(kLogInfo, "UpdateInfoManager Patch :" + file + "exist");
  }
  return true;
}

bool UpdateInfoManager::CheckPackageExist(const std::string& folder) {
  if (folder.empty()) {
    UpdaterLog(kLogInfo, "CheckPackageExist:no update json file");
    return false;
  }
  std::string dir = folder + "/package_dir";
  if (!FolderExists(dir)) {
    UpdaterLog(kLogInfo, "CheckPackageExist:packageDir not exist: " + dir);
    return false;
  }
  // Both kinds are checked even when the full package is found, so both found flags can be set;
  // one match is enough for true.
  bool full = CheckOnePackage(dir, full_package_.get());
  if (full)
    UpdaterLog(kLogInfo, "app::UpdateInfoManager::CheckPackageExist full package exist");
  bool patch = CheckOnePackage(dir, patch_package_.get());
  if (patch)
    UpdaterLog(kLogInfo, "app::UpdateInfoManager::CheckPackageExist patch package exist");
  return full || patch;
}

// The first folder with a matching package ends the search, so a copy beside the update file wins
// over one on a volume.
bool UpdateInfoManager::FindDownloadedPackage() {
  if (!full_package_ && !patch_package_) {
    UpdaterLog(kLogInfo, "UpdateInfoManager:no package");
    return false;
  }
  if (CheckOwnPackageExist(FolderOf(update_file_)))
    return true;
  UpdaterLog(kLogInfo, "UpdateInfoManager:no package");
  for (const std::string& volume : platform::os::ListFixedVolumes()) {
    if (CheckOwnPackageExist(volume + "/saasstudentupdatetmp"))
      return true;
  }
  return false;
}

// An empty or missing folder skips the ownership check and goes on to CheckPackageExist, which
// logs it and answers false.
bool UpdateInfoManager::CheckOwnPackageExist(const std::string& folder) {
  // The package is public: anyone may copy it to a folder of theirs. A run
  // that took such a folder would refuse it before the install and never
  // download its own, so another user could block every update.
  std::string why;
  if (!folder.empty() && FolderExists(folder) && !runner::IsOwnPackageFolder(folder, &why)) {
    UpdaterLog(kLogWarn, "UpdateInfoManager skipped package folder " + folder + ": " + why);
    return false;
  }
  return CheckPackageExist(folder);
}

}  // namespace app
