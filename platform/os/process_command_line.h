#ifndef PLATFORM_OS_PROCESS_COMMAND_LINE_H_
#define PLATFORM_OS_PROCESS_COMMAND_LINE_H_

#include <sys/types.h>

#include <string>
#include <vector>

namespace platform {
namespace os {

// Reads the argument vector of process |pid| from /proc/<pid>/cmdline. Only
// processes of the same user are read: returns EACCES for another user's
// process, ESRCH when it does not exist, otherwise 0 or an errno value.
// Arguments come back exactly as the process received them, empty ones
// included; a kernel thread yields an empty vector.
int ReadProcessCommandLine(pid_t pid, std::vector<std::string>* argv);

}  // namespace os
}  // namespace platform

#endif  // PLATFORM_OS_PROCESS_COMMAND_LINE_H_
