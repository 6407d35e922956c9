#include "testing/support/skin_archive_builder.h"

#include <fstream>

#include "platform/os/process_control.h"
#include "platform/os/process_spawn.h"

namespace zarn_testing {

std::string BuildSkinArchive(const std::string& cmake,
                             const std::string& folder,
                             const std::vector<std::pair<std::string, std::string>>& forms) {
  platform::os::SpawnOptions options;
  options.argv = {cmake, "-E", "tar", "cf", "skin.dat", "--format=zip"};
  options.working_folder = folder;
  for (const auto& form : forms) {
    std::ofstream out(folder + "/" + form.first, std::ios::binary | std::ios::trunc);
    out << form.second;
    if (!out)
      return std::string();
    options.argv.push_back(form.first);
  }
  pid_t pid = -1;
  if (platform::os::SpawnProcess(options, &pid) != 0)
    return std::string();
  int exit_code = -1;
  if (platform::os::WaitForProcessExit(pid, 60000, &exit_code) != 0 || exit_code != 0)
    return std::string();
  return folder + "/skin.dat";
}

}  // namespace zarn_testing
