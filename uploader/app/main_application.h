// Dravik, the crash and log uploader: one run per start, of the type its
// command line names.
#ifndef UPLOADER_APP_MAIN_APPLICATION_H_
#define UPLOADER_APP_MAIN_APPLICATION_H_

#include <memory>
#include <string>
#include <vector>

#include "uploader/common/upload_config.h"
#include "uploader/report/reporter.h"

namespace platform {
namespace os {
class NamedLock;
}
}  // namespace platform

namespace app {

class MainApplication {
 public:
  static MainApplication* GetInstance();

  // Single instance, command line, own log, log service, configuration. False
  // when the run may not start (exit -1).
  bool Initialize(const std::vector<std::string>& arguments);
  // Fills type, path, tn and del_update_log; false on a bad command line (one
  // line on standard error says why).
  bool ParseCommandLine(const std::vector<std::string>& arguments);
  bool LoadConfig();
  // The pass. 0, or 1 when the storage layer cannot start.
  int Run();

  const upload::UploadConfig& config() const { return config_; }
  // Settings of the run from app.json beside the program (for tests: set
  // before Run).
  ReporterSettings& reporter_settings() { return reporter_settings_; }

 private:
  MainApplication() = default;

  upload::UploadConfig config_;
  std::string option_tn_;
  ReporterSettings reporter_settings_;
  std::unique_ptr<platform::os::NamedLock> lock_;
  std::unique_ptr<Reporter> reporter_;
};

// The program: the exit code of one run with |arguments| (argv as given).
int RunDravik(const std::vector<std::string>& arguments);

}  // namespace app

#endif  // UPLOADER_APP_MAIN_APPLICATION_H_
