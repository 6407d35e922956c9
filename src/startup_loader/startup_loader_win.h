#ifndef SRC_STARTUP_LOADER_STARTUP_LOADER_WIN_H_
#define SRC_STARTUP_LOADER_STARTUP_LOADER_WIN_H_

#include <string>

#include "platform/base/clock.h"

#include "src/startup_loader/startup_loader.h"

namespace Corvane {

class StartupLoaderWin : public StartupLoader {
 public:
  using StartupLoader::StartupLoader;

  // The start-up checks, then the common browser start-up: 10006 when another
  // instance of the configuration runs, 10004 when the updater is installing.
  // The single-instance lock stays until the quit sequence or the exit.
  int StartupForBrowserProcess(std::unique_ptr<ClientApp>* app,
                               const platform::cef::CommandLine& command_line) override;
  // Ends this user's processes of the same executable (earlier runs and their
  // children), never our own children; after each kill a pause on |clock|
  // lets the process go before the next step looks at what it held.
  static void KillStaleClientProcesses(
      platform::base::Clock* clock = platform::base::SystemClock());
  // Removes the shared-memory blocks that dead runs left. False on an error.
  static bool RemoveInterprocessDir();
  // Ends this process's children other than the uploader, then the process.
  void KillProcess() override;
  std::string GetProgramFolder() const override;

 private:
  // Asks a background-downloading updater to close; true when it is
  // installing (it is brought to the front).
  static bool IsUpdaterInstalling(const std::string& tn);
};

}  // namespace Corvane

#endif  // SRC_STARTUP_LOADER_STARTUP_LOADER_WIN_H_
