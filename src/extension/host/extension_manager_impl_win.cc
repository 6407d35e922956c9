/*
 * Keeps the one host of the process and takes each plug-in library through its life: load, call
 * the exported GetIExtension, Initialize, and later Uninitialize and unload. A loaded plug-in has
 * an entry under its id in two maps, extensions_ for the object and modules_ for the library that
 * holds its code. maps_lock_ guards both maps and is not held during calls into a plug-in.
 * Unloading one plug-in frees its library, while the pass over all of them at shutdown leaves the
 * code mapped.
 */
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
  // The pointer is borrowed: it carries no reference, so a caller that needs the host beyond
  // ReleaseInstance must take a RefPtr of its own.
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

ExtensionManagerImplWin::ExtensionManagerImplWin(const std::string& tn,
                                                 const ExtensionHostLogTexts& texts)
    : ExtensionManagerImpl(tn, texts) {}

ExtensionManagerImplWin::~ExtensionManagerImplWin() = default;

bool ExtensionManagerImplWin::LoadExtension(const std::string& /*directory*/,
                                            const std::string& library_path,
                                            const std::string& id,
                                            zarn::extension::IExtensionEventNotify* events) {
  std::unique_ptr<platform::os::DynamicLibrary> library;
  std::string error;
  // An empty path ends the test before Load runs, so error is still empty then and the log says
  // "no library" instead.
  if (library_path.empty() ||
      platform::os::DynamicLibrary::Load(library_path, &library, &error) != 0) {
    EXTENSION_LOG(kWarning) << texts_.load_library << texts_.library_null
                            << (library_path.empty() ? "no library" : error);
    return false;
  }
  auto entry = reinterpret_cast<GetIExtensionFunction>(library->GetSymbol("GetIExtension"));
  if (!entry) {
    EXTENSION_LOG(kWarning) << texts_.load_library << texts_.entry_null << id;
    return false;
  }
  zarn::extension::IExtension* extension = nullptr;
  // The out pointer alone tells whether an object was made; it starts as null so that an entry
  // point that sets nothing is noticed.
  entry(&extension);
  if (!extension) {
    EXTENSION_LOG(kWarning) << texts_.load_library << texts_.instance_null << id;
    return false;
  }
  // Runs without maps_lock_, so a plug-in that calls back into a method taking that lock does not
  // deadlock. The id is not in the maps yet at this point.
  const int initialized = extension->Initialize(this, events);
  if (!texts_.instance_init.empty())
    EXTENSION_LOG(kDebug) << texts_.load_library << texts_.instance_init << id;
  if (initialized != 0) {
    std::lock_guard<std::mutex> lock(maps_lock_);
    // Moving the handle here keeps the library from being unloaded on return. The id enters
    // neither map, so DestroyDynamicLib treats it as unknown.
    failed_modules_.push_back(std::move(library));
    return false;
  }
  std::lock_guard<std::mutex> lock(maps_lock_);
  extensions_[id] = extension;
  modules_[id] = std::move(library);
  return true;
}

// Returns 0 for an unknown id as well as for a finished unload. A nonzero result from Uninitialize
// is handed back with both maps untouched, so the plug-in still counts as loaded and the call can
// be repeated.
int ExtensionManagerImplWin::DestroyDynamicLib(const std::string& id) {
  const std::string& prefix = texts_.destroy;
  zarn::extension::IExtension* extension = nullptr;
  {
    std::lock_guard<std::mutex> lock(maps_lock_);
    auto found = extensions_.find(id);
    if (found != extensions_.end())
      extension = found->second;
  }
  if (!extension) {
    EXTENSION_LOG(kInfo) << prefix << texts_.destroy_missing << id;
    return 0;
  }
  EXTENSION_LOG(kInfo) << prefix << texts_.destroy_id << id;
  int result = extension->Uninitialize();
  if (result != 0)
    return result;
  EXTENSION_LOG(kDebug) << prefix << texts_.destroy_result_zero << id;
  // Takes the handle out of the map so that the library is freed after the lock is released, and
  // after its object can no longer be looked up.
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
    EXTENSION_LOG(kDebug) << prefix << texts_.destroy_free << id;
    library.reset();
  } else {
    EXTENSION_LOG(kDebug) << prefix << texts_.destroy_free_missing << id
                          << texts_.destroy_free_missing_after;
  }
  EXTENSION_LOG(kInfo) << prefix << texts_.destroy_deleted << id;
  return 0;
}

void ExtensionManagerImplWin::DestroyAllDynamicLib() {
  EXTENSION_LOG(kInfo) << texts_.destroy_all_start;
  // Works on a copy of the ids, because the loop below erases from modules_ and must not hold the
  // lock across Uninitialize.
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
    EXTENSION_LOG(kInfo) << texts_.destroy_all_pre << id;
    int result = extension ? extension->Uninitialize() : 0;
    std::lock_guard<std::mutex> lock(maps_lock_);
    if (result == 0) {
      extensions_.erase(id);
      versions_.erase(id);
      EXTENSION_LOG(kInfo) << texts_.destroy_all_deleted << id;
    }
    // The process is ending: the library stays mapped.
    static_cast<void>(modules_[id].release());
    // The entry holds null after release(), so erasing it unloads nothing.
    modules_.erase(id);
  }
  EXTENSION_LOG(kInfo) << texts_.destroy_all_end;
}

// Compares dotted versions part by part as numbers and returns -1, 0 or 1. "1.10" against "1.9"
// gives 1, since 10 > 9. A missing part counts as 0, so "1.2" equals "1.2.0".
int ExtensionManagerImplWin::CompareVersion(const std::string& a, const std::string& b) {
  std::istringstream left(a), right(b);
  std::string l, r;
  for (;;) {
    bool has_l = static_cast<bool>(std::getline(left, l, '.'));
    bool has_r = static_cast<bool>(std::getline(right, r, '.'));
    if (!has_l && !has_r)
      return 0;
    // strtol stops at the first character that is not a digit, so "3b" counts as 3 and "beta" as
    // 0.
    long lv = has_l ? std::strtol(l.c_str(), nullptr, 10) : 0;
    long rv = has_r ? std::strtol(r.c_str(), nullptr, 10) : 0;
    if (lv != rv)
      return lv < rv ? -1 : 1;
  }
}

}  // namespace Corvane
