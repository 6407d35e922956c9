// The update check of a plug-in and the download of one of its versions.
#ifndef PLUGINS_AMBREL_ENGINE_EXTENSION_DOWNLOAD_H_
#define PLUGINS_AMBREL_ENGINE_EXTENSION_DOWNLOAD_H_

#include <string>

#include "plugins/ambrel/engine_services.h"
#include "plugins/ambrel/engine_versions.h"
#include "plugins/ambrel/job_control.h"

namespace ems {

class ExtensionDownload {
 public:
  ExtensionDownload(EngineServices* services, JobControl* jobs, Versions* versions)
      : services_(services), jobs_(jobs), versions_(versions) {}

  void AddMethods(MethodTable* table);
  // At the engine's start, before any download: removes what killed downloads left staged.
  void ClearStaging();

 private:
  void GetExtensionUpgradeParams(const std::string& params, Callback* callback);
  void GetExtensionUpgradeInfo(const std::string& params, Callback* callback);
  void DownloadExtension(const std::string& params, Callback* callback);
  int ReadAppIdentity(std::string* pn, std::string* tn);
  // The job of DownloadExtension.
  void DownloadExtensionInner(const std::string& extension_id,
                              const std::string& url,
                              const std::string& md5,
                              const std::string& version,
                              Callback* callback);

  EngineServices* services_;
  JobControl* jobs_;
  Versions* versions_;
};

}  // namespace ems

#endif  // PLUGINS_AMBREL_ENGINE_EXTENSION_DOWNLOAD_H_
