/*
 * Checks the program path before handing the start to the platform layer, so a missing or
 * non-executable program comes back as an errno such as ENOENT or EACCES.
 */
#include "pc_update_exe/util/detached_start.h"

#include <errno.h>
#include <unistd.h>

#include "platform/os/detached_process.h"

int StartDetached(const std::vector<std::string>& argv,
                  const std::string& output_path,
                  const std::string& working_folder) {
  // The updater starts programs by absolute path only.
  if (argv.empty() || argv[0].empty() || argv[0][0] != '/')
    return EINVAL;
  if (access(argv[0].c_str(), X_OK) != 0)
    return errno;
  return platform::os::StartDetachedProcess(argv, output_path, working_folder);
}
