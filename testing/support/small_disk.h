// Running a piece of a test on a nearly full disk: a tmpfs of its own mounted
// over a folder, seen only by a forked child of the test.
#ifndef TESTING_SUPPORT_SMALL_DISK_H_
#define TESTING_SUPPORT_SMALL_DISK_H_

#include <functional>
#include <string>

namespace zarn_testing {

// In a forked child with a mount namespace of its own (a user namespace too when not root),
// mounts a 1 MiB tmpfs on |folder| and runs |body|, which returns what went wrong ("" when
// nothing); |report| is a file outside |folder| that carries that text back. Answers "skip"
// when this machine gives no such namespace.
std::string OnAOneMebibyteDisk(const std::string& folder,
                               const std::string& report,
                               const std::function<std::string()>& body);

}  // namespace zarn_testing

#endif  // TESTING_SUPPORT_SMALL_DISK_H_
