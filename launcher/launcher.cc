/*
 * Turns config.ini beside the launcher into one program path, root/version/name, and starts that
 * program detached. RunLauncher goes through its checks in order, and the first one that fails
 * ends the run with its own exit code. The texts it shows are joined from the constants below
 * around the path concerned.
 */
#include "launcher/launcher.h"

#include <string.h>
#include <sys/stat.h>

#include <cstdio>

#include "platform/os/detached_process.h"
#include "platform/os/folders.h"
#include "platform/os/ini_file.h"

namespace launcher {
namespace {

// The buffer of the Windows profile reader holds 259 characters and the end.
constexpr size_t kMaxValueChars = 259;

const char kConfigMissing[] = "未找到配置文件 ";
const char kContactTail[] = "，请去官网重新下载安装或直接联系客服!";
const char kConfigWrong[] = " 该文件中的配置不正确";
const char kNoRoot[] = "启动失败，未获取到安装文件目录";
const char kProgramMissing[] = " 该文件不存在";

bool IsRegularOrOther(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

}  // namespace

// ".." as a version would climb out of the root and a "/" would add levels, so both are refused.
bool IsSinglePathComponent(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

int RunLauncher(const std::string& own_path,
                const std::vector<std::string>& arguments,
                const ShowError& show_error) {
  size_t slash = own_path.rfind('/');
  std::string own_folder = slash == std::string::npos ? std::string() : own_path.substr(0, slash);
  // For "/opt/client/launcher" this is "client". Without a slash, rfind answers npos and npos + 1
  // wraps to 0, so the whole text is taken.
  std::string own_folder_name = own_folder.substr(own_folder.rfind('/') + 1);
  std::string config_path = own_folder + "/config.ini";

  if (!IsRegularOrOther(config_path)) {
    show_error(kConfigMissing + config_path + kContactTail);
    return 1;
  }
  std::string version =
      platform::os::ReadIniString(config_path, "version", "ver", "", kMaxValueChars);
  std::string name = platform::os::ReadIniString(config_path, "version", "name", "", kMaxValueChars);
  std::string root = platform::os::ReadIniString(config_path, "version", "path", "", kMaxValueChars);
  // ver comes from the update service: it must stay one folder below the root.
  if (!IsSinglePathComponent(version) || !IsSinglePathComponent(name)) {
    // A wrong setting answers 0, unlike the missing file above, which answers 1.
    show_error(config_path + kConfigWrong + kContactTail);
    return 0;
  }
  // An empty path falls back to the local data folder plus the launcher's own folder name, so a
  // launcher in "/opt/client" looks below local + "/client".
  if (root.empty()) {
    std::string local = platform::os::GetLocalAppDataFolder();
    if (!local.empty())
      platform::os::CreateFolders(local, 0700);
    if (local.empty() || own_folder_name.empty()) {
      show_error(kNoRoot);
      return 1;
    }
    root = local + "/" + own_folder_name;
  }
  std::string program = root + "/" + version + "/" + name;
  if (!IsRegularOrOther(program)) {
    show_error(program + kProgramMissing + kContactTail);
    return 0;
  }
  std::vector<std::string> argv;
  // The started program sees its own path as argv[0], and each argument stays one element, so
  // spaces and quotes need no escaping.
  argv.push_back(program);
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  int error = platform::os::StartDetachedProcess(argv);
  if (error != 0) {
    fprintf(stderr, "%s: %s\n", program.c_str(), strerror(error));
    return 1;
  }
  return 0;
}

}  // namespace launcher
