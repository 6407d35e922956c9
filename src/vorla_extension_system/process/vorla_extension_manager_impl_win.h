#ifndef SRC_VORLA_EXTENSION_SYSTEM_PROCESS_VORLA_EXTENSION_MANAGER_IMPL_WIN_H_
#define SRC_VORLA_EXTENSION_SYSTEM_PROCESS_VORLA_EXTENSION_MANAGER_IMPL_WIN_H_

#include <string>

#include "src/extension/host/extension_manager_impl_win.h"

namespace vorla_extension {

class VorlaEMSPlayerClient;

// The plug-in host of an extension child: the in-process host's loading,
// manifests, path checks, answers and codes, writing the child's own log
// lines, with the child's frame delegate (frames cross to the browser through
// shared memory).
class VorlaExtensionManagerImplWin : public Corvane::ExtensionManagerImplWin {
 public:
  // The log lines of the child's host.
  static const Corvane::ExtensionHostLogTexts& LogTexts();

  // |media_client| (not owned, outlives the host) is the media stream and
  // media apply delegate; without one the plug-ins get the in-process one.
  VorlaExtensionManagerImplWin(const std::string& tn, VorlaEMSPlayerClient* media_client);

  zarn::extension::IExtensionMediaStreamDelegate* GetMediaStreamDelegate() override;
  zarn::extension::IExtensionMediaApplyDelegate* GetMediaApplyDelegate() override;

 private:
  ~VorlaExtensionManagerImplWin() override;

  VorlaEMSPlayerClient* const media_client_;
};

}  // namespace vorla_extension

#endif  // SRC_VORLA_EXTENSION_SYSTEM_PROCESS_VORLA_EXTENSION_MANAGER_IMPL_WIN_H_
