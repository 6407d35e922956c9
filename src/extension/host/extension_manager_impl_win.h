#ifndef SRC_EXTENSION_HOST_EXTENSION_MANAGER_IMPL_WIN_H_
#define SRC_EXTENSION_HOST_EXTENSION_MANAGER_IMPL_WIN_H_

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "src/extension/host/extension_manager_impl.h"

namespace platform {
namespace os {
class DynamicLibrary;
}
}  // namespace platform

namespace Corvane {

// Loads and frees the plug-in libraries. Plug-ins find the libraries beside
// them through their own RUNPATH ($ORIGIN); the search path of the process is
// never changed.
class ExtensionManagerImplWin : public ExtensionManagerImpl {
 public:
  // The process's host, for the tn of the client configuration; made on first
  // use.
  static ExtensionManagerImplWin* GetInstance();
  // Drops the process's reference, at the end of the process: the host goes
  // once no one else holds it, and its delegates' threads (network IO, plug-in
  // threads) are stopped and joined then. A later GetInstance makes a new host.
  static void ReleaseInstance();

  explicit ExtensionManagerImplWin(const std::string& tn,
                                   const ExtensionHostLogTexts& texts = BrowserHostLogTexts());

  void DestroyAllDynamicLib() override;
  bool LoadExtension(const std::string& directory,
                     const std::string& library_path,
                     const std::string& id,
                     zarn::extension::IExtensionEventNotify* events) override;
  int CompareVersion(const std::string& a, const std::string& b) override;
  int DestroyDynamicLib(const std::string& id) override;

 protected:
  ~ExtensionManagerImplWin() override;

 private:
  std::map<std::string, std::unique_ptr<platform::os::DynamicLibrary>> modules_;
  // Libraries whose entry point or Initialize failed: kept mapped (code of
  // theirs may still run) but never recorded as loaded.
  std::vector<std::unique_ptr<platform::os::DynamicLibrary>> failed_modules_;
  int reserved_ = 0;
};

}  // namespace Corvane

#endif  // SRC_EXTENSION_HOST_EXTENSION_MANAGER_IMPL_WIN_H_
