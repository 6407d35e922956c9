// Which files other processes hold open: on this platform a file in use can be
// unlinked while its writer goes on writing into nothing, so code that tidies
// a live program's files asks first.
#ifndef PLATFORM_OS_OPEN_FILES_H_
#define PLATFORM_OS_OPEN_FILES_H_

#include <set>
#include <string>

namespace platform {
namespace os {

// The paths of the entries directly in |folder| (as folder + "/" + name) that a
// live process of this user, other than the caller, holds open. One scan of
// /proc/<pid>/fd per call; files are compared by device and inode.
std::set<std::string> FilesHeldOpenByOthers(const std::string& folder);

}  // namespace os
}  // namespace platform

#endif  // PLATFORM_OS_OPEN_FILES_H_
