/*
 * Derives the names and folders the install stages share, from the run's own fields and from the
 * application singleton. The singleton is asked at each call and nothing is cached here, so an
 * answer follows the update information held at that moment.
 */
#include "pc_update_exe/runner/upgrade_run.h"

#include <sys/stat.h>

#include "pc_update_exe/app/main_application.h"
#include "pc_update_exe/app/update_info_manager.h"
#include "pc_update_exe/runner/upgrade_paths.h"

namespace runner {

std::string UpgradeRun::PackageFile(const std::string& url) const {
  // The last segment of the url becomes the file name: with package_dir "/d", "a/b.zip" gives
  // "/d/b.zip". A url without a slash is used whole.
  const size_t slash = url.rfind('/');
  return package_dir + "/" + (slash == std::string::npos ? url : url.substr(slash + 1));
}

std::string UpgradeRun::MasterExe() const {
  return master_exe_name.empty() ? app::MainApplication::GetInstance()->product_exe_
                                 : master_exe_name;
}

std::string TargetVersion() {
  return app::MainApplication::GetInstance()->GetUpdateInfoManager()->version();
}

std::string DestVersionDir() {
  return GetDestVersionDir(TargetVersion());
}

std::string ExtensionsCacheDir() {
  app::MainApplication* application = app::MainApplication::GetInstance();
  return application->cache_dir_ + "/extensions/" + application->product_tn_;
}

std::string LocalPagesCacheDir() {
  app::MainApplication* application = app::MainApplication::GetInstance();
  return application->cache_dir_ + "/localpages/" + application->product_tn_;
}

bool IsRealFolder(const std::string& path) {
  struct stat info;
  // lstat describes a link itself, so a link to a folder gives false, as does a missing path.
  return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string Flag(bool value) {
  return value ? "1" : "0";
}

}  // namespace runner
