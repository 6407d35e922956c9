// Installed plug-in versions, local page versions, page log lines and the
// signed-in user's identity.
#ifndef PLUGINS_AMBREL_ENGINE_VERSIONS_H_
#define PLUGINS_AMBREL_ENGINE_VERSIONS_H_

#include <json/json.h>

#include <string>

#include "plugins/ambrel/engine_services.h"

namespace ems {

class Versions {
 public:
  explicit Versions(EngineServices* services) : services_(services) {}

  void AddMethods(MethodTable* table);
  // The highest valid installed version of |extension_id|; "0.0.0.0" when none.
  std::string GetLatestInstalledVersion(const std::string& extension_id);

 private:
  void WriteLog(const std::string& params, Callback* callback);
  void GetExtensionVersions(const std::string& params, Callback* callback);
  void GetLatestExtensionVersion(const std::string& params, Callback* callback);
  void GetAllExtensionsVersions(const std::string& params, Callback* callback);
  void SetUserInfo(const std::string& params, Callback* callback);
  void GetNativeWebVersions(const std::string& params, Callback* callback);
  bool IsValidExtension(const std::string& folder);
  bool CollectVersions(const std::string& folder, Json::Value* versions);

  EngineServices* services_;
};

}  // namespace ems

#endif  // PLUGINS_AMBREL_ENGINE_VERSIONS_H_
