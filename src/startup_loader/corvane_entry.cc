#include <time.h>

#include <memory>

#include "src/browser/client_context.h"
#include "src/browser/resource_updater_win.h"
#include "src/startup_loader/startup_loader_win.h"

extern "C" __attribute__((visibility("default"))) int Corvane_main_entry_win(void* sandbox_info) {
  // The C library loads the time zone on its first local-time conversion,
  // under a lock of its own. Loaded here, before the client context starts
  // its first thread, so that a first use never happens on a logging thread
  // while the browser engine reloads it on the main thread (the library's
  // lock is invisible to ThreadSanitizer, which reported that as a race).
  tzset();
  auto loader = std::make_unique<Corvane::StartupLoaderWin>(
      std::make_unique<Corvane::ResourceUpdaterWin>(Corvane::ClientContext::GetInstance()),
      Corvane::ClientContext::GetInstance());
  int result = loader->Run(sandbox_info);
  loader.reset();
  return result;
}
