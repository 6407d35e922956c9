#include "platform/cef/command_line.h"
#include "src/logging/logging.h"
#include "src/startup_loader/startup_loader.h"
#include "src/vorla_extension_system/process/vorla_extension_process.h"

namespace Corvane {

int StartupLoader::DoStartupForVorlaExtensionProcessOnMain(
    const platform::cef::CommandLine& command_line) {
  // The child's run returns once the browser said quit or is gone, so the
  // start-up never waits for an event that cannot come.
  const int status = vorla_extension::RunVorlaExtensionProcess(command_line.argv());
  if (status != 0) {
    LOG(ERROR) << "[StartupLoader::DoStartupForVorlaExtensionProcessOnMain] "
               << "extension process ended abnormally, status = " << status;
    return CORVANE_EXTENSION_PROCESS_FAILED;
  }
  return 0;
}

}  // namespace Corvane
