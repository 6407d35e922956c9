// The pages' own file store below the data folder: folder removal,
// download-and-unzip into a folder, existence checks and clearing of the
// resource folder.
#ifndef PLUGINS_AMBREL_ENGINE_LOCAL_PAGES_H_
#define PLUGINS_AMBREL_ENGINE_LOCAL_PAGES_H_

#include <string>

#include "plugins/ambrel/engine_services.h"
#include "plugins/ambrel/job_control.h"

namespace ems {

class LocalPagesStore {
 public:
  LocalPagesStore(EngineServices* services, JobControl* jobs);

  void AddMethods(MethodTable* table);

 private:
  void Removedir(const std::string& params, Callback* callback);
  void DownLoadAndUnzip(const std::string& params, Callback* callback);
  void GetTnPath(const std::string& params, Callback* callback);
  void CheckFileExist(const std::string& params, Callback* callback);
  void DeleteOtherDirs(const std::string& params, Callback* callback);
  // The busy job of DownLoadAndUnzip.
  void DownLoadAndUnzipWorker(const std::string& folder,
                              const std::string& url,
                              const std::string& md5,
                              const std::string& file_name,
                              Callback* callback);

  EngineServices* services_;
  JobControl* jobs_;
};

}  // namespace ems

#endif  // PLUGINS_AMBREL_ENGINE_LOCAL_PAGES_H_
