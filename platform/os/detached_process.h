// Starting programs that must outlive the process that starts them (an
// uploader, the user's browser, a restart helper), the way a Windows process
// started without a job keeps running after its parent ends.
#ifndef PLATFORM_OS_DETACHED_PROCESS_H_
#define PLATFORM_OS_DETACHED_PROCESS_H_

#include <string>
#include <vector>

namespace platform {
namespace os {

// Starts argv[0] (a path) with exactly these arguments, no shell, in a new
// session, as a grandchild that init reaps, so it neither dies with the
// client nor stays a zombie of it. Signals are unblocked in it. 0, or the
// errno of the failed start (EINVAL for an empty argv). Safe from any thread.
int StartDetachedProcess(const std::vector<std::string>& argv);

}  // namespace os
}  // namespace platform

#endif  // PLATFORM_OS_DETACHED_PROCESS_H_
