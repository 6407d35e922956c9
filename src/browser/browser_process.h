#ifndef SRC_BROWSER_BROWSER_PROCESS_H_
#define SRC_BROWSER_BROWSER_PROCESS_H_

#include <string>

namespace platform {
namespace cef {
class CommandLine;
}
}  // namespace platform

namespace Corvane {

class ClientContext;

// Adds the environment variables the browser sets while it starts (the crash
// dump folder, the embedded browser's own); run before the process's second
// thread starts, see platform::cef::WebRuntime::PrepareEnvironment.
void PrepareBrowserProcessEnvironment(ClientContext* context, const std::string& crash_dump_folder);

// The browser process's life from the embedded browser's initialisation to its
// shut-down: opens the first window on |start_url| and runs the UI loop until
// the last window has closed. False (no window opened) when the browser could
// not be initialised.
bool RunBrowserMainLoop(ClientContext* context, const platform::cef::CommandLine& command_line,
                        const std::string& start_url);

}  // namespace Corvane

#endif  // SRC_BROWSER_BROWSER_PROCESS_H_
