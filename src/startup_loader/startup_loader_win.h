#ifndef SRC_STARTUP_LOADER_STARTUP_LOADER_WIN_H_
#define SRC_STARTUP_LOADER_STARTUP_LOADER_WIN_H_

#include "src/startup_loader/startup_loader.h"

namespace Corvane {

class StartupLoaderWin : public StartupLoader {
 public:
  using StartupLoader::StartupLoader;

  // The start-up checks run first; they pass until they are built, so there is
  // no single-instance handle to close at the end.
  int StartupForBrowserProcess(std::unique_ptr<ClientApp>* app,
                               const platform::cef::CommandLine& command_line) override;
  // Ends this process's children other than the uploader, then the process.
  void KillProcess() override;
  std::string GetProgramFolder() const override;
};

}  // namespace Corvane

#endif  // SRC_STARTUP_LOADER_STARTUP_LOADER_WIN_H_
