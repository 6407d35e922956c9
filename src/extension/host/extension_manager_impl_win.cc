#include "src/extension/host/extension_manager_impl_win.h"

#include <mutex>
#include <sstream>
#include <utility>
#include <vector>

#include "platform/os/dynamic_library.h"
#include "src/browser/client_context.h"
#include "src/extension/common/extension_log.h"

namespace Corvane {

namespace {

std::mutex g_instance_lock;
platform::cef::RefPtr<ExtensionManagerImplWin> g_instance;

}  // namespace

ExtensionManagerImplWin* ExtensionManagerImplWin::GetInstance() {
  // The process holds one reference until ReleaseInstance.
  std::lock_guard<std::mutex> lock(g_instance_lock);
  if (!g_instance)
    g_instance = new ExtensionManagerImplWin(ClientContext::GetInstance()->GetTn());
  return g_instance.get();
}

void ExtensionManagerImplWin::ReleaseInstance() {
  platform::cef::RefPtr<ExtensionManagerImplWin> released;
  {
    std::lock_guard<std::mutex> lock(g_instance_lock);
    released = std::move(g_instance);
  }
  // Dropped outside the lock: the host's delegates join their threads.
}

ExtensionManagerImplWin::ExtensionManagerImplWin(const std::string& tn)
    : ExtensionManagerImpl(tn) {}

ExtensionManagerImplWin::~ExtensionManagerImplWin() = default;

bool ExtensionManagerImplWin::LoadExtension(const std::string& /*directory*/,
                                            const std::string& library_path,
                                            const std::string& id,
                                            zarn::extension::IExtensionEventNotify* events) {
  std::unique_ptr<platform::os::DynamicLibrary> library;
  std::string error;
  if (library_path.empty() ||
      platform::os::DynamicLibrary::Load(library_path, &library, &error) != 0) {
    EXTENSION_LOG(kWarning) << "[ExtensionManagerImplWin::LoadExtension] "
                            << "extension null: " << (library_path.empty() ? "no library" : error);
    return false;
  }
  auto entry = reinterpret_cast<GetIExtensionFunction>(library->GetSymbol("GetIExtension"));
  if (!entry) {
    EXTENSION_LOG(kWarning) << "[ExtensionManagerImplWin::LoadExtension] "
                            << "GetIExtension null: " << id;
    return false;
  }
  zarn::extension::IExtension* extension = nullptr;
  entry(&extension);
  if (!extension) {
    EXTENSION_LOG(kWarning) << "[ExtensionManagerImplWin::LoadExtension] "
                            << "extension_instance null: " << id;
    return false;
  }
  if (extension->Initialize(this, events) != 0) {
    std::lock_guard<std::mutex> lock(maps_lock_);
    failed_modules_.push_back(std::move(library));
    return false;
  }
  std::lock_guard<std::mutex> lock(maps_lock_);
  extensions_[id] = extension;
  modules_[id] = std::move(library);
  return true;
}

int ExtensionManagerImplWin::DestroyDynamicLib(const std::string& id) {
  static const char kPrefix[] = "[ExtensionManagerImplWin::DestroyDynamicLib] ";
  zarn::extension::IExtension* extension = nullptr;
  {
    std::lock_guard<std::mutex> lock(maps_lock_);
    auto found = extensions_.find(id);
    if (found != extensions_.end())
      extension = found->second;
  }
  if (!extension) {
    EXTENSION_LOG(kInfo) << kPrefix
                         << "Uninit extension failed: doesn't exist extension id = " << id;
    return 0;
  }
  EXTENSION_LOG(kInfo) << kPrefix << "Uninit extension id = " << id;
  int result = extension->Uninitialize();
  if (result != 0)
    return result;
  EXTENSION_LOG(kDebug) << kPrefix << "Uninit extension result = 0,extension = " << id;
  std::unique_ptr<platform::os::DynamicLibrary> library;
  {
    std::lock_guard<std::mutex> lock(maps_lock_);
    extensions_.erase(id);
    versions_.erase(id);
    auto module = modules_.find(id);
    if (module != modules_.end()) {
      library = std::move(module->second);
      modules_.erase(module);
    }
  }
  if (library) {
    EXTENSION_LOG(kDebug) << kPrefix << "Uninit extension FreeLibrary = " << id;
    library.reset();
  } else {
    EXTENSION_LOG(kDebug) << kPrefix << "Uninit extension FreeLibrary Not Find = " << id;
  }
  EXTENSION_LOG(kInfo) << kPrefix << "delete extension id = " << id;
  return 0;
}

void ExtensionManagerImplWin::DestroyAllDynamicLib() {
  static const char kPrefix[] = "[ExtensionManagerImplWin::DestroyAllDynamicLib] ";
  EXTENSION_LOG(kInfo) << kPrefix << "delete  all extensions";
  std::vector<std::string> ids;
  {
    std::lock_guard<std::mutex> lock(maps_lock_);
    for (const auto& module : modules_)
      ids.push_back(module.first);
  }
  for (const std::string& id : ids) {
    zarn::extension::IExtension* extension = nullptr;
    {
      std::lock_guard<std::mutex> lock(maps_lock_);
      auto found = extensions_.find(id);
      if (found != extensions_.end())
        extension = found->second;
    }
    EXTENSION_LOG(kInfo) << kPrefix << "pre delete all extension id= " << id;
    int result = extension ? extension->Uninitialize() : 0;
    std::lock_guard<std::mutex> lock(maps_lock_);
    if (result == 0) {
      extensions_.erase(id);
      versions_.erase(id);
      EXTENSION_LOG(kInfo) << kPrefix << "delete all extension id= " << id;
    }
    // The process is ending: the library stays mapped.
    static_cast<void>(modules_[id].release());
    modules_.erase(id);
  }
  EXTENSION_LOG(kInfo) << "[ExtensionManagerImplWin::DestroyAllDynamicLib] end";
}

int ExtensionManagerImplWin::CompareVersion(const std::string& a, const std::string& b) {
  std::istringstream left(a), right(b);
  std::string l, r;
  for (;;) {
    bool has_l = static_cast<bool>(std::getline(left, l, '.'));
    bool has_r = static_cast<bool>(std::getline(right, r, '.'));
    if (!has_l && !has_r)
      return 0;
    long lv = has_l ? std::strtol(l.c_str(), nullptr, 10) : 0;
    long rv = has_r ? std::strtol(r.c_str(), nullptr, 10) : 0;
    if (lv != rv)
      return lv < rv ? -1 : 1;
  }
}

}  // namespace Corvane
