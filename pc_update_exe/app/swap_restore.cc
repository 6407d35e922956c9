#include "pc_update_exe/app/swap_restore.h"

#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "pc_update_exe/app/json_file.h"
#include "pc_update_exe/app/main_application.h"
#include "pc_update_exe/runner/swapped_client_record.h"
#include "pc_update_exe/util/detached_start.h"
#include "platform/os/named_lock.h"
#include "platform/os/window_channel.h"

namespace app {
namespace {

constexpr int kActivateTimeoutMs = 3000;

bool Exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

}  // namespace

bool RestoreInterruptedSwap(const std::string& program_folder,
                            const std::string& own_path,
                            const std::vector<std::string>& arguments,
                            int* exit_code,
                            std::string* note) {
  Json::Value root;
  if (ReadJsonObjectFile(program_folder + "/Prandel.json", &root) != JsonFileResult::kOk)
    return false;
  const std::string exe = JsonText(root, "ProductExe");
  const std::string tn = JsonText(root, "ProductTn");
  if (exe.empty() || exe.find('/') != std::string::npos || exe == "." || exe == ".." ||
      !IsValidTn(tn))
    return false;
  const std::string master = program_folder + "/" + exe;
  const std::string old = master + ".old";
  const std::string record = runner::SwappedClientRecordPath(tn);
  if (!Exists(old) && !Exists(record))
    return false;
  // Only the very file the swap recorded before naming it is the client; a
  // "<client>.old" of the user's own stays as it is.
  const bool is_copy = own_path == master;
  const std::string name = "Prandel" + tn;
  std::unique_ptr<platform::os::NamedLock> lock;
  int result = platform::os::NamedLock::Create(name, &lock);
  if (result == 0)
    result = lock->TryLock();
  const runner::SwappedClientRecord said = runner::ReadSwappedClientRecord(record, old);
  if (said != runner::SwappedClientRecord::kRecordedFile) {
    // With no install running, a record of this name that names another
    // file (a swap killed before it made the name) is stale and goes, so
    // that no later file of the name is ever taken.
    if (result == 0 && said == runner::SwappedClientRecord::kOtherFile)
      runner::ForgetSwappedClient(record);
    if (Exists(old))
      *note = "RestoreInterruptedSwap left " + old + ": not the swap's";
    return false;
  }
  if (result == EWOULDBLOCK) {
    // An install is running and will put the client back itself.
    if (!is_copy)
      return false;
    std::string title = name;
    std::string entry = platform::os::FindWindowEntry("Prandel", &title);
    if (!entry.empty())
      platform::os::SendWindowActivate(entry, kActivateTimeoutMs);
    *exit_code = -1;
    return true;
  }
  // A kill right after the client got its second name leaves two names of
  // one file; rename would then do nothing, so the extra name goes.
  struct stat old_info, master_info;
  const bool same_file = lstat(old.c_str(), &old_info) == 0 &&
                         lstat(master.c_str(), &master_info) == 0 &&
                         old_info.st_dev == master_info.st_dev &&
                         old_info.st_ino == master_info.st_ino;
  if (same_file ? unlink(old.c_str()) != 0 : rename(old.c_str(), master.c_str()) != 0) {
    *note = "RestoreInterruptedSwap rename " + old + " failed: " + std::to_string(errno);
    return false;
  }
  runner::ForgetSwappedClient(record);
  *note = "RestoreInterruptedSwap restored " + master;
  lock.reset();
  if (!is_copy)
    return false;
  // The user started the client; the restored one takes that start over.
  std::vector<std::string> argv = arguments;
  if (argv.empty())
    argv.push_back(master);
  argv[0] = master;
  *exit_code = StartDetached(argv) == 0 ? 0 : -1;
  return true;
}

}  // namespace app
