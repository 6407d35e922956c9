/*
 * Derives the process role from the "type" switch on the command line.
 */
#include "src/browser/client_app.h"

#include "platform/cef/command_line.h"

namespace Corvane {

ClientApp::ProcessType ClientApp::GetProcessType(const platform::cef::CommandLine& command_line) {
  if (!command_line.HasSwitch("type"))
    return BrowserProcess;
  const std::string type = command_line.GetSwitchValue("type");
  if (type == "renderer")
    return RendererProcess;
  if (type == "gpu-process")
    return GpuProcess;
  if (type == "utility")
    return UtilityProcess;
  // Only the first five characters count: "vorla-x" matches, while "vor" or an empty value falls
  // through to OtherProcess.
  if (type.compare(0, 5, "vorla") == 0)
    return VorlaExtensionProcess;
  return OtherProcess;
}

bool ClientApp::IsBrowserProcess() {
  return GetProcessType(platform::cef::CommandLine::ForCurrentProcess()) == BrowserProcess;
}

}  // namespace Corvane
