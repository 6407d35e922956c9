/*
 * Builds the module's settings and its log-service helper on first use and keeps both in one
 * function-local static. Settings() fills the values once, and LogService() builds the helper from
 * them, so asking for the helper also loads the settings. Each build runs under its own once flag,
 * which makes concurrent first callers wait for a single result.
 */
#include "installer/sorbel/sorbel_services.h"

#include <dlfcn.h>

#include <memory>
#include <mutex>

#include <json/value.h>

#include "platform/base/json.h"
#include "platform/base/whole_file.h"
#include "src/sls_helper/sls_helper.h"

namespace sorbel {
namespace {

// dladdr on an address inside this code names the library that holds it, so the folder is the
// library's and not the host program's. A path a/libSorbel.so gives a, and a name without a slash
// gives a dot.
std::string ModuleFolder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&ModuleFolder), &info) == 0 || !info.dli_fname)
    return std::string();
  std::string path(info.dli_fname);
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

settings::BuiltinSettings LoadSettings() {
  settings::BuiltinSettings values;
  std::string text;
  Json::Value app_json;
  // An installer ships no app.json; one beside the module (tests write it) overrides the
  // built-in values.
  if (platform::base::ReadWholeFile(ModuleFolder() + "/app.json", &text) &&
      platform::base::ParseJsonObject(text, &app_json))
    settings::ApplyAppJsonOverrides(app_json, &values);
  return values;
}

struct Services {
  std::once_flag settings_once;
  settings::BuiltinSettings settings;
  std::once_flag helper_once;
  std::unique_ptr<sls_helper::SLSHelper> helper;
  ~Services() {
    // The backstop at unload: the helper's threads are joined before the code goes.
    if (helper)
      helper->Shutdown();
  }
};

Services& TheServices() {
  static Services services;
  return services;
}

}  // namespace

const settings::BuiltinSettings& Settings() {
  Services& services = TheServices();
  std::call_once(services.settings_once, [&] { services.settings = LoadSettings(); });
  return services.settings;
}

sls_helper::SLSHelper& LogService() {
  Services& services = TheServices();
  std::call_once(services.helper_once, [&] {
    // Calling Settings() in here works because it has a once flag of its own; re-entering
    // helper_once would deadlock.
    services.helper = std::make_unique<sls_helper::SLSHelper>(Settings());
    sls_helper::Policy policy;
    policy.encrypt = false;
    policy.flush = sls_helper::FlushMode::kAlways;
    policy.topic_and_tag = false;
    policy.send_callbacks = false;
    policy.access_key_id = Settings().sls_access_key_id;
    policy.access_key_secret = Settings().sls_access_key_secret;
    services.helper->SetPolicy(policy);
  });
  return *services.helper;
}

void ShutdownLogService() {
  Services& services = TheServices();
  // Stops a helper only if one was built. The object stays, so LogService() goes on returning the
  // same one.
  if (services.helper)
    services.helper->Shutdown();
}

}  // namespace sorbel
