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
// With |output_path| the program's standard output and error are appended to
// that file (created 0600) and its standard input is /dev/null; without it
// the program inherits ours. With |working_folder| the program starts in that
// folder (ENOENT, ENOTDIR or EACCES when it cannot be entered, and nothing
// runs); without it, in ours.
int StartDetachedProcess(const std::vector<std::string>& argv,
                         const std::string& output_path = std::string(),
                         const std::string& working_folder = std::string());

// StartDetachedProcess for a program whose end the caller waits for: on 0,
// |exit_fd| is a pidfd of the started program (close-on-exec), readable once
// the program has ended; the caller polls and closes it. It names that one
// process even after init has reaped it and its pid is reused.
int StartWatchedDetachedProcess(const std::vector<std::string>& argv, int* exit_fd);

}  // namespace os
}  // namespace platform

#endif  // PLATFORM_OS_DETACHED_PROCESS_H_
