// Upgrade of the local pages, their modules and the plug-ins they need: the
// update check (engine_upgrade_check.cc), then the run (engine_upgrade.cc):
// download, verify, unpack and swap with backups, as the engine's one busy
// job, which CancelUpgrade stops.
#ifndef PLUGINS_AMBREL_ENGINE_UPGRADE_H_
#define PLUGINS_AMBREL_ENGINE_UPGRADE_H_

#include <json/json.h>

#include <string>
#include <utility>
#include <vector>

#include "plugins/ambrel/engine_services.h"
#include "plugins/ambrel/job_control.h"

namespace ems {

class PageUpgrade {
 public:
  PageUpgrade(EngineServices* services, JobControl* jobs) : services_(services), jobs_(jobs) {}

  void AddMethods(MethodTable* table);

  // At the engine's start, once the pages' folder is known: what a run killed between moving an
  // installed copy aside and settling left ("<name>.old" beside a copy that may be cut) is rolled
  // back, so the page never meets a cut copy and the next check finds the old version again.
  void RollBackKilledRun();

 private:
  // What one run has unpacked in the download folder; its own thread's only.
  struct Run {
    std::vector<std::string> modules;
    std::vector<std::string> extensions;
    bool index = false;
    // Each path the swap touched, and whether an installed copy stood there (moved to ".old").
    std::vector<std::pair<std::string, bool>> recorded;
  };

  void CheckForUpgrade(const std::string& params, Callback* callback);
  void Upgrade(const std::string& params, Callback* callback);
  void CancelUpgrade(const std::string& params, Callback* callback);

  // The update check.
  void GetUpgradeInfo(const std::string& type, Callback* callback, const std::string& module);
  void RequestUpgradeInfo(const std::string& url, const std::string& body, Callback* callback);
  std::string MakeSign(const std::string& text);
  int CountNeededUpgrades(const Json::Value& description);
  bool IsSafeDescription(const Json::Value& description);

  // The run: download every package, then swap them in, or roll back.
  void UpgradeWorker(const Json::Value& description, Callback* callback);
  int DownloadPackages(const Json::Value& description, Run* run);
  int DownloadIndexPackage(const Json::Value& item, Run* run);
  int DownloadModulePackage(const Json::Value& item, Run* run);
  int DownloadExtensionPackages(const Json::Value& list, Run* run);
  int DownloadUpgradeFile(const std::string& url,
                          const std::string& file_name,
                          const std::string& md5,
                          const std::string& target,
                          int kind,
                          Run* run);
  int InstallExtensions(const Run& run);
  int SwapIn(const std::string& tmp, const std::string& name, bool folder, Run* run);
  void Settle(int result, Run* run);

  bool CopyDir(const std::string& from, const std::string& to);
  bool BackupPath(const std::string& path);
  bool RestorePath(const std::string& path);
  std::string GetIndexVersion();
  std::string GetModuleVersion(const std::string& module);

  EngineServices* services_;
  JobControl* jobs_;
};

}  // namespace ems

#endif  // PLUGINS_AMBREL_ENGINE_UPGRADE_H_
