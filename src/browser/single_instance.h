// The browser process's single-instance lock: taken by the start-up checks,
// released by the quit sequence (or the process's end).
#ifndef SRC_BROWSER_SINGLE_INSTANCE_H_
#define SRC_BROWSER_SINGLE_INSTANCE_H_

#include <string>

namespace Corvane {

enum class SingleInstanceResult {
  kHeld,             // this process is now the instance
  kAnotherInstance,  // a live process holds the name
  kNoName,           // an empty name: no instance is ever detected
  kFailed,           // the lock could not be made; the start goes on without it
};

// Takes the lock named |share_memory| for this process. Only the UI thread
// calls these.
SingleInstanceResult AcquireSingleInstance(const std::string& share_memory);
bool HoldsSingleInstance();
void ReleaseSingleInstance();

}  // namespace Corvane

#endif  // SRC_BROWSER_SINGLE_INSTANCE_H_
