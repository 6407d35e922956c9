#include <memory>

#include "src/browser/client_context.h"
#include "src/browser/resource_updater_win.h"
#include "src/startup_loader/startup_loader_win.h"

extern "C" __attribute__((visibility("default"))) int Corvane_main_entry_win(void* sandbox_info) {
  auto loader = std::make_unique<Corvane::StartupLoaderWin>(
      std::make_unique<Corvane::ResourceUpdaterWin>(Corvane::ClientContext::GetInstance()),
      Corvane::ClientContext::GetInstance());
  int result = loader->Run(sandbox_info);
  loader.reset();
  return result;
}
