// Class-resource transfers through the host's network delegate, and the
// resource folder's listing and removal.
#ifndef PLUGINS_AMBREL_ENGINE_RESOURCES_H_
#define PLUGINS_AMBREL_ENGINE_RESOURCES_H_

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "plugins/ambrel/engine_services.h"
#include "plugins/ambrel/http_service.h"
#include "plugins/ambrel/job_control.h"

namespace ems {

class ResourceTransfers : public lib_http::HttpService::HttpClient {
 public:
  ResourceTransfers(EngineServices* services, JobControl* jobs);

  void AddMethods(MethodTable* table);
  // Cancels and answers every open transfer; the jobs must be stopping.
  void CancelAll();
  int open_transfers() const { return open_transfers_.load(); }

  // lib_http::HttpService::HttpClient
  void OnServiceProgress(lib_http::HttpService* service, int64_t received, int64_t total) override;
  void OnServiceComplete(lib_http::HttpService* service,
                         int error_code,
                         const std::string& headers) override;

 private:
  // Removes the temporary files earlier versions left beside |target|.
  void RemoveStalePartialFiles(const std::string& target);
  // Empties the staging folder before this engine's first transfer uses it.
  void ClearStagingOnce();
  // Replaces |folder| by the contents of |zip|; false when unpacking fails, or when the
  // package would leave no place for |package| (its own file's target) inside it, and then
  // |folder| is as it was.
  bool Unpack(const std::string& zip, const std::string& folder, const std::string& package);
  void DwonloadResourceZipFile(const std::string& params, Callback* callback);
  void CancelDownload(const std::string& params, Callback* callback);
  void GetResourceInfo(const std::string& params, Callback* callback);
  void DeleteResource(const std::string& params, Callback* callback);
  void GetResourceRootPath(const std::string& params, Callback* callback);
  void DeleteResourceFile(const std::string& params, Callback* callback);
  zarn::extension::IExtensionNetworkDelegate* Network();

  EngineServices* services_;
  JobControl* jobs_;

  // Transfers in flight, by their service.
  struct Transfer {
    std::shared_ptr<lib_http::HttpService> service;
    std::string target;
    std::string md5;
    std::string unzip_dir;
    Callback* callback = nullptr;
    int last_percent = -1;
  };
  std::mutex transfers_mutex_;
  std::map<lib_http::HttpService*, Transfer> transfers_;
  // Held by a transfer from its stop check until its request is started (never by the host's
  // calls into the service), and by CancelAll before it cancels the open ones.
  std::mutex start_mutex_;
  std::atomic<int> open_transfers_{0};
  // One unpack at a time, so that the folders an unpack cut by the end of the process left
  // beside its target can be told from one being filled.
  std::mutex unpack_mutex_;
  std::mutex staging_mutex_;
  bool staging_cleared_ = false;  // guarded by staging_mutex_
};

}  // namespace ems

#endif  // PLUGINS_AMBREL_ENGINE_RESOURCES_H_
