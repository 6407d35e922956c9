#ifndef PLATFORM_OS_TESTS_TEST_HELPER_PATHS_H_
#define PLATFORM_OS_TESTS_TEST_HELPER_PATHS_H_

#include <string>
#include <vector>

#include "platform/os/process_spawn.h"

namespace platform {
namespace os {

// Path of os_test_helper, built beside the test executables.
std::string TestHelperPath();

// argv for os_test_helper in |mode| with |arguments|.
std::vector<std::string> HelperArgv(const std::string& mode,
                                    const std::vector<std::string>& arguments = {});

// Options starting os_test_helper in |mode| with |arguments|.
SpawnOptions HelperOptions(const std::string& mode, const std::vector<std::string>& arguments = {});

// Waits up to |timeout_ms| for |path| to exist with non-empty content, which
// it returns (empty on time-out).
std::string WaitForFileContent(const std::string& path, int timeout_ms);

// Waits up to |timeout_ms| for |pid| to end; true when it has.
bool WaitUntilProcessGone(int pid, int timeout_ms);

}  // namespace os
}  // namespace platform

#endif  // PLATFORM_OS_TESTS_TEST_HELPER_PATHS_H_
