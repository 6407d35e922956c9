/*
 * Carries out the engine's file listing and deletion, process starts and path lookups with Linux
 * calls such as statx, dladdr and /proc reads. Folder lookups come first in the flow: the log
 * upload builds its program path from GetExeDir, and Restart finds its helper through
 * get_dll_path. Folders set in the platform options override what the system reports. The work on
 * files and paths reports through return codes or an output list, while UploadLogFile and OpenUrl
 * answer through their callback.
 */
#include "plugins/ambrel/default_extension_engine_win.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/base/whole_file.h"
#include "platform/os/detached_process.h"
#include "platform/os/url_opener.h"
#include "platform/os/folders.h"
#include "plugins/ambrel/ambrel_util.h"
#include "plugins/scaffold/method_answer.h"

namespace fs = std::filesystem;

namespace ems {

namespace {

const char kRestartHelperName[] = "ambrel_restart_helper";

// The process whose restart restarts the client: ours, or our parent when we
// run in an extension child process.
pid_t BrowserProcessId() {
  // The kernel separates the arguments here with NUL bytes, so each getline yields one whole
  // argument, spaces included. If the file cannot be opened the loop never runs and our own id is
  // returned.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string arg;
  while (std::getline(in, arg, '\0')) {
    // 13 is the length of the prefix, so "--type=vorla_x" matches and "--type=log" does not.
    // Change both together.
    if (arg.compare(0, 13, "--type=vorla_") == 0)
      return getppid();
  }
  return getpid();
}


std::string ExecutableOf(pid_t pid) {
  std::error_code error;
  fs::path target = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  return error ? std::string() : target.string();
}

}  // namespace

// Default options leave both platform folders empty, so the engine uses the real program and
// plug-in locations.
std::unique_ptr<DefaultExtensionEngineWin> CreateDefaultEngine() {
  return std::make_unique<DefaultExtensionEngineWin>(DefaultExtensionEngine::Options(),
                                                     DefaultExtensionEngineWin::PlatformOptions());
}

DefaultExtensionEngineWin::DefaultExtensionEngineWin(Options options, PlatformOptions platform)
    : DefaultExtensionEngine(std::move(options)), platform_(std::move(platform)) {}

DefaultExtensionEngineWin::~DefaultExtensionEngineWin() {
  // Jobs call this class's operations, so they end before it goes.
  DefaultExtensionEngineWin::UnInitialize();
}

int DefaultExtensionEngineWin::UnInitialize() {
  return DefaultExtensionEngine::UnInitialize();
}

std::string DefaultExtensionEngineWin::GetExeDir() {
  if (!platform_.program_folder.empty())
    return platform_.program_folder;
  return platform::os::GetProgramFolder();
}

// The result ends in "/", so callers append a file name directly; GetExeDir's callers add the
// slash themselves. On failure the output is left untouched.
int DefaultExtensionEngineWin::get_dll_path(std::string* out) {
  if (!platform_.plugin_folder.empty()) {
    *out = platform_.plugin_folder + "/";
    return 0;
  }
  Dl_info info;
  // dladdr returns 0 on failure. The address must belong to a function linked into this module,
  // because the lookup names the module that contains it.
  if (dladdr(reinterpret_cast<void*>(&CreateDefaultEngine), &info) == 0 || !info.dli_fname) {
    Log(3, "EM::get_dll_path dladdr failed");
    return kModulePathUnavailable;
  }
  std::error_code error;
  // The loader's name may be relative or pass through a link; canonical gives the real file, whose
  // parent is the folder wanted.
  fs::path path = fs::canonical(info.dli_fname, error);
  if (error) {
    Log(3, "EM::get_dll_path " + error.message());
    return kModulePathUnavailable;
  }
  *out = path.parent_path().string() + "/";
  return 0;
}

// Appends to the list without clearing it. A folder that cannot be opened adds nothing, and an
// error midway keeps the records already added.
void DefaultExtensionEngineWin::ListDir(const std::string& folder, std::vector<FindRecord>* out) {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    FindRecord record;
    record.name = it->path().filename().string();
    // A file still being written (or left by a killed write) is no file of the page's yet.
    if (platform::base::IsWholeFileTemporaryName(record.name))
      continue;
    struct statx st;
    // Links are described themselves, so a link to a folder has is_folder false. An entry that
    // vanished since it was listed is skipped.
    if (statx(AT_FDCWD, it->path().c_str(), AT_SYMLINK_NOFOLLOW,
              STATX_BASIC_STATS | STATX_BTIME, &st) != 0)
      continue;
    record.is_folder = S_ISDIR(st.stx_mode);
    record.size = st.stx_size;
    record.time_access = st.stx_atime.tv_sec;
    record.time_write = st.stx_mtime.tv_sec;
    // Not every file system records a creation time; the mask tells whether it was filled in, and
    // the inode change time stands in otherwise.
    record.time_create = (st.stx_mask & STATX_BTIME) ? st.stx_btime.tv_sec : st.stx_ctime.tv_sec;
    out->push_back(record);
  }
}

int DefaultExtensionEngineWin::delete_dir(const std::string& path) {
  std::error_code error;
  // The link itself is examined, so a link to a folder is refused as not being a folder.
  fs::file_status status = fs::symlink_status(path, error);
  if (path.empty() || error || !fs::is_directory(status))
    return kFolderNotFound;
  // remove_all never follows symbolic links: a link is removed, not its
  // target.
  fs::remove_all(path, error);
  if (error) {
    Log(3, "EM::delete_dir Delete \"" + path + "\" failed, error = " + error.message());
  }
  std::error_code check;
  return fs::exists(fs::symlink_status(path, check)) ? kFileNotDeleted : 0;
}

int DefaultExtensionEngineWin::delete_file(const std::string& path) {
  std::error_code error;
  fs::file_status status = fs::symlink_status(path, error);
  // Folders are refused, while a symbolic link passes and is itself removed, leaving its target.
  if (!error && !fs::is_directory(status) && fs::exists(status) && fs::remove(path, error))
    return 0;
  Log(3, "EM::delete_file Delete file \"" + path + "\" failed, error = " +
             (error ? error.message() : std::string("not a file")));
  return kFileNotDeleted;
}

void DefaultExtensionEngineWin::UploadLogFile(const std::string&, Callback* callback) {
  std::vector<std::string> argv = {GetExeDir() + "/Dravik", "--type=log",
                                   "--path=" + data_folder(), "--tn=" + tn()};
  // A failed start is only logged; the callback gets the same answer either way.
  int error = platform::os::StartDetachedProcess(argv);
  if (error != 0)
    Log(3, "EM::UploadLogFile cannot start " + argv[0] + ": " + std::to_string(error));
  scaffold::AnswerSuccess(callback, "{\n   \"ret\" : true\n}\n");
}

void DefaultExtensionEngineWin::OpenUrl(const std::string& params, Callback* callback) {
  Json::Value root;
  std::string url;
  if (!ParseJsonObject(params, &root) || !GetString(root, "url", &url) || url.empty()) {
    scaffold::AnswerFailure(callback, scaffold::kBadParameters, params);
    return;
  }
  // A URL that is not openable keeps -1, so it takes the same path as a failed opener: answer code
  // 7 and a log line with "ret: -1".
  int result = -1;
  if (IsOpenableWebUrl(url)) {
    // The URL is one argument; no shell ever sees it.
    result = platform::os::StartUrlOpener(url);
  }
  if (result == 0) {
    scaffold::AnswerSuccess(callback, "{\n   \"ret\" : true\n}\n");
    return;
  }
  scaffold::AnswerFailure(callback, 7, "{\n   \"ret\" : false\n}\n");
  Log(3, "EM::OpenUrl url: " + url + " ret: " + std::to_string(result));
}

// True means the helper was started, not that the client has restarted; nothing here ends the
// browser process.
bool DefaultExtensionEngineWin::Restart() {
  std::string folder;
  if (get_dll_path(&folder) != 0)
    return false;
  pid_t browser = BrowserProcessId();
  // Read while that process is still running, since its /proc entry goes away with it; the helper
  // therefore receives the path as an argument.
  std::string executable = ExecutableOf(browser);
  if (executable.empty())
    return false;
  int error = platform::os::StartDetachedProcess(
      {folder + kRestartHelperName, "--pid=" + std::to_string(browser), "--exe=" + executable});
  if (error != 0) {
    Log(3, "EM::Restart cannot start the restart helper: " + std::to_string(error));
    return false;
  }
  return true;
}

}  // namespace ems
