// The installer's log upload: its settings, filled in code, and the run that uploads the
// install upload log. One object per module.
#ifndef INSTALLER_SORBEL_MAIN_APPLICATION_H_
#define INSTALLER_SORBEL_MAIN_APPLICATION_H_

#include <memory>
#include <string>

#include "installer/sorbel/sorbel_reporter.h"
#include "uploader/common/upload_config.h"

namespace platform {
namespace os {
class NamedLock;
}
}  // namespace platform

namespace app {

class MainApplication {
 public:
  static MainApplication* GetInstance();

  // Takes the lock "Dravik" that the crash and log uploader also takes, and keeps it for the
  // module's life. While this module holds it, a later call refreshes the settings. False, with
  // the settings left as they were, when another holder has it. |development| chooses the
  // development install API server over the production one.
  bool SetUploadConfig(bool development,
                       const std::string& device_id,
                       const std::string& client_version,
                       const std::string& folder);
  // A new Reporter from the settings uploads the install upload log of the folder.
  void Run();
  // The signed URL of the latest run; empty when nothing was signed.
  std::string GetFileUrl() const;

  const upload::UploadConfig& config() const { return config_; }

 private:
  MainApplication() = default;

  upload::UploadConfig config_;
  std::unique_ptr<platform::os::NamedLock> lock_;
  std::unique_ptr<Reporter> reporter_;
};

}  // namespace app

#endif  // INSTALLER_SORBEL_MAIN_APPLICATION_H_
