#include "src/browser/resource_updater_win.h"

#include <errno.h>

#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/os/detached_process.h"
#include "platform/os/elevation.h"
#include "src/browser/client_context.h"
#include "src/browser/em_functions.h"
#include "src/browser/util_win.h"
#include "src/logging/logging.h"

namespace Corvane {

std::string JoinArguments(const std::vector<std::string>& argv) {
  std::string text;
  for (size_t i = 1; i < argv.size(); ++i)
    text += (i > 1 ? " " : "") + argv[i];
  return text;
}

ResourceUpdaterWin::ResourceUpdaterWin(ClientContext* context, std::string program_folder)
    : context_(context), program_folder_(std::move(program_folder)) {
  if (program_folder_.empty())
    program_folder_ = GetExeDir();
}

std::string ResourceUpdaterWin::ProgramPath() const {
  return program_folder_ + "/Prandel";
}

std::vector<std::string> ResourceUpdaterWin::Argv(const char* mode, const char* action) const {
  return {ProgramPath(), std::string("--mode=") + mode, std::string("--action=") + action,
          "--path=" + (context_ ? context_->GetDataFolder() : std::string())};
}

std::string ResourceUpdaterWin::GetUpdateFilePath() const {
  if (!context_ || context_->local_app_data_folder().empty())
    return std::string();
  const std::string folder = context_->GetDataFolder() + "/tmp";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    LOG(ERROR) << "[ResourceUpdaterWin::GetUpdateFilePath] "
               << "GetUpdateFilePath failed, config_dir = " << folder
               << ",error_code = " << error.value() << ", msg = " << error.message();
  }
  return folder + "/update.json";
}

void ResourceUpdaterWin::AutoCheckUpdate() {
  if (GetUpdateFilePath().empty())
    return;
  const std::vector<std::string> argv = Argv("auto", "checkupdate");
  LOG(INFO) << "[ResourceUpdaterWin::AutoCheckUpdate] update.exe path = " << argv[0]
            << ", cmdline = " << JoinArguments(argv);
  int error = platform::os::StartDetachedProcess(argv);
  if (error != 0)
    LOG(ERROR) << "[ResourceUpdaterWin::AutoCheckUpdate] failed, error_code = " << error;
}

void ResourceUpdaterWin::AutoCheckUpdateForResult(const Reply& reply) {
  if (GetUpdateFilePath().empty())
    return;
  context_->set_upgrade_check_running(true);
  const std::vector<std::string> argv = Argv("manual", "checkupdate");
  LOG(INFO) << "[ResourceUpdaterWin::AutoCheckUpdateForResult]"
            << " update.exe path = " << argv[0] << ", cmdline = " << JoinArguments(argv);
  int error = platform::os::StartDetachedProcess(argv);
  if (error == 0)
    return;  // the updater's notice answers the page
  LOG(ERROR) << "[ResourceUpdaterWin::AutoCheckUpdateForResult]"
             << " failed, error_code = " << error;
  if (reply)
    reply(kUpdaterNotStarted, RetAnswer(false));
  context_->set_upgrade_check_running(false);
}

bool ResourceUpdaterWin::DirectCheckUpdateForResult(const Reply& reply) {
  if (GetUpdateFilePath().empty())
    return false;
  context_->set_upgrade_check_running(true);
  const std::vector<std::string> argv = Argv("manual", "autoupgrade");
  LOG(INFO) << "[ResourceUpdaterWin::DirectCheckUpdateForResult] "
            << "update.exe path = " << argv[0] << ", cmdline = " << JoinArguments(argv);
  platform::os::ElevatedStart start = platform::os::StartElevated(argv);
  const bool started = start.outcome == platform::os::ElevatedStart::kStarted;
  LOG(INFO) << "[ResourceUpdaterWin::DirectCheckUpdateForResult] "
            << "start upgrade end, GetLastError() = " << start.error;
  if (reply)
    reply(started ? 0 : kUpdaterNotStarted, RetAnswer(started));
  context_->set_upgrade_check_running(false);
  return started;
}

}  // namespace Corvane
