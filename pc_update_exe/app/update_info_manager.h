// update.json and the packages' file lists, read into plain records, and the
// search for a package an earlier run already downloaded.
#ifndef PC_UPDATE_EXE_APP_UPDATE_INFO_MANAGER_H_
#define PC_UPDATE_EXE_APP_UPDATE_INFO_MANAGER_H_

#include <json/value.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct PackageFileItem {
  std::string tag;
  std::string name;
  std::string old_md5;
  std::string new_md5;
  std::string patch_md5;
};

struct PackageInfo {
  enum Kind { kFull = 0, kPatch = 1, kNotSet = 2 };
  std::string md5;
  std::string version_required;
  int64_t decompress = 0;
  int64_t replace = 0;
  std::string download_url;
  std::vector<std::string> single_file_urls;
  std::vector<std::string> backup_download_urls;
  int kind = kNotSet;
  std::vector<PackageFileItem> file_group;

  // The zip's file name: the last path component of the download URL, only
  // when it is a plain name (not empty, ".", ".." and without a separator).
  std::string PackageFileName() const;
};

namespace app {

// Whether an item name of a package's file list is a relative path without
// ".." components, so that it stays below the folder it is joined to.
bool IsContainedItemName(const std::string& name);

class UpdateInfoManager {
 public:
  UpdateInfoManager() = default;

  // "ch" selects the "cn" release notes, anything else "en".
  void set_language(const std::string& language) { language_ = language; }

  bool ParseUpdateInfo(const std::string& path);
  bool ParsePackageInfo(const Json::Value& package, PackageInfo* info);
  bool DoParsePackageInfoFile(const std::string& path, PackageInfo* info);
  bool CheckPackageExist(const std::string& folder);
  // A matching package in the update folder or on another fixed volume, in
  // a folder of the user's own that no one else may change.
  bool FindDownloadedPackage();

  const std::string& version() const { return version_; }
  const std::string& update_file() const { return update_file_; }
  const std::string& content() const { return content_; }
  const std::string& product_url() const { return product_url_; }
  bool force() const { return force_; }
  bool silent() const { return silent_; }
  int package_count() const { return package_count_; }
  const std::string& package_folder() const { return package_folder_; }
  bool full_found() const { return full_found_; }
  bool patch_found() const { return patch_found_; }
  const PackageInfo* full_package() const { return full_package_.get(); }
  const PackageInfo* patch_package() const { return patch_package_.get(); }

 private:
  // CheckPackageExist for a folder that is the user's own and private;
  // false (logged) for any other.
  bool CheckOwnPackageExist(const std::string& folder);
  bool CheckOnePackage(const std::string& package_dir, const PackageInfo* info);

  std::string language_ = "ch";
  std::string version_;
  std::string update_file_;
  std::string content_;
  std::string product_url_;
  bool force_ = false;
  bool silent_ = false;
  int package_count_ = 0;
  std::string package_folder_;
  bool full_found_ = false;
  bool patch_found_ = false;
  std::unique_ptr<PackageInfo> full_package_;
  std::unique_ptr<PackageInfo> patch_package_;
};

}  // namespace app

// An MD5 text as the files carry it: 32 hexadecimal digits (either case).
bool IsMd5Text(const std::string& text);

#endif  // PC_UPDATE_EXE_APP_UPDATE_INFO_MANAGER_H_
