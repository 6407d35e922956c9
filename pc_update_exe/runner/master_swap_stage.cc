#include "pc_update_exe/runner/master_swap_stage.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pc_update_exe/app/main_application.h"
#include "pc_update_exe/report/run_data_reporter.h"
#include "pc_update_exe/runner/install_files.h"
#include "pc_update_exe/runner/swapped_client_record.h"
#include "pc_update_exe/util/updater_log.h"

namespace runner {

namespace {

std::string MasterPath(const UpgradeRun& run) {
  return app::MainApplication::GetInstance()->program_folder_ + "/" + run.MasterExe();
}

std::string RecordPath() {
  return SwappedClientRecordPath(app::MainApplication::GetInstance()->product_tn_);
}

// Logs and records a failed step with errno; always false.
bool Fail(int code, const std::string& text) {
  UpdaterLog(kLogError, text);
  RunDataReporter::GetInstance()->SetStatus(kWorkFail, kPhaseInstall, code, text,
                                            std::to_string(errno));
  return false;
}

}  // namespace

bool MasterSwapStage::Disable(const UpgradeRun& run) const {
  const std::string master = MasterPath(run);
  const std::string old = master + ".old";
  UpdaterLog(kLogInfo, "UpgradeCommonRunner::ReplaceMasterFile disable");
  struct stat info;
  if (lstat(old.c_str(), &info) == 0) {
    UpdaterLog(kLogInfo, "ReplaceMasterFile:" + master);
    RunInstallStepHook("swap-undo");
    // One rename replaces the stand-in; the client is never absent. If it
    // fails, the next start of the updater repairs it. Two names of one
    // file (the swap never went in) lose the extra one.
    struct stat master_info;
    const bool same_file = lstat(master.c_str(), &master_info) == 0 &&
                           master_info.st_dev == info.st_dev && master_info.st_ino == info.st_ino;
    if (same_file ? unlink(old.c_str()) != 0 : rename(old.c_str(), master.c_str()) != 0)
      return Fail(kCodeRepfileF,
                  "ReplaceMasterFile disable failed: " + master + " " + strerror(errno));
  }
  ForgetSwappedClient(RecordPath());
  UpdaterLog(kLogInfo, "ReplaceMasterFile disable success");
  return true;
}

bool MasterSwapStage::Enable(const UpgradeRun& run) const {
  const std::string exe = run.MasterExe();
  const std::string master = MasterPath(run);
  const std::string old = master + ".old";
  UpdaterLog(kLogInfo, "UpgradeCommonRunner::ReplaceMasterFile enable");
  struct stat info;
  if (exe.empty() || lstat(master.c_str(), &info) != 0)
    return Fail(kCodeNoFileDir, "master  path  no exists! path:" + master);
  const std::string record = RecordPath();
  if (lstat(old.c_str(), &info) == 0) {
    // An earlier swap that was never undone holds the real client there; the
    // next start puts it back.
    if (ReadSwappedClientRecord(record, old) == SwappedClientRecord::kRecordedFile)
      return Fail(kCodeRepfileF, "ReplaceMasterFile enable refused, exists: " + old);
    // Anything else of that name is none of the swap's (a user's file, or
    // what a swap whose record was lost left): it is kept under a name of
    // its own, so that no name in the swap's way stops every update.
    std::string kept;
    if (int error = MoveAsideUnderFreshName(old, ".kept.", false, &kept)) {
      errno = error;
      return Fail(kCodeRepfileF,
                  "ReplaceMasterFile enable could not move aside: " + old + " " + strerror(errno));
    }
    UpdaterLog(kLogInfo, "ReplaceMasterFile enable moved aside " + old + " to " + kept);
  }
  // The client's path always names a program that starts: the stand-in is
  // complete before it goes in, the client keeps a second name before it is
  // replaced, and one rename swaps them. A kill between the steps leaves at
  // most a staged copy, which the next run removes.
  const std::string staged = StageUpdaterCopy(master);
  if (staged.empty())
    return Fail(kCodeRepfileF, "ReplaceMasterFile copy of the updater failed: " + master);
  RunInstallStepHook("swap-staged");
  // A second name for the client; where links are not possible, a whole copy
  // under that name. Which file the name is to be is on the disk before the
  // name: the next start puts back only that file, never a user's own
  // "<client>.old".
  if (int kept = KeepClientAside(master, old, record)) {
    DiscardStagedFile(staged);
    errno = kept;
    return Fail(kCodeRepfileF,
                "ReplaceMasterFile rename failed: " + master + " " + strerror(errno));
  }
  RunInstallStepHook("swap-old-kept");
  if (int put_error = PutStagedFile(staged, master)) {
    int rename_error = put_error;
    DiscardStagedFile(staged);
    unlink(old.c_str());
    ForgetSwappedClient(record);
    errno = rename_error;
    return Fail(kCodeRepfileF, "ReplaceMasterFile copy of the updater failed: " + master);
  }
  RunInstallStepHook("swap-enabled");
  UpdaterLog(kLogInfo, "ReplaceMasterFile enable success");
  return true;
}

int MasterSwapStage::KeepClientAside(const std::string& master,
                                     const std::string& old,
                                     const std::string& record) const {
  struct stat info;
  if (record.empty())
    return EINVAL;
  if (lstat(master.c_str(), &info) != 0)
    return errno;
  if (int error = RecordSwappedClient(record, old, info.st_dev, info.st_ino))
    return error;
  RunInstallStepHook("swap-old-recorded");
  if (link(master.c_str(), old.c_str()) == 0)
    return 0;
  std::string copy;
  int error = StageCheckedCopy(master, old, std::string(), 0, nullptr, &copy);
  if (error == 0 && lstat(copy.c_str(), &info) != 0)
    error = errno;
  if (error == 0)
    error = RecordSwappedClient(record, old, info.st_dev, info.st_ino);
  if (error == 0)
    error = PutStagedFile(copy, old);
  if (error != 0) {
    DiscardStagedFile(copy);
    ForgetSwappedClient(record);
    return error > 0 ? error : EIO;
  }
  return 0;
}

std::string MasterSwapStage::StageUpdaterCopy(const std::string& master) const {
  std::string staged;
  int error = StageCheckedCopy(app::MainApplication::GetInstance()->GetExePath(), master,
                               std::string(), 0755, nullptr, &staged);
  if (error != 0) {
    errno = error > 0 ? error : EIO;
    return std::string();
  }
  return staged;
}

}  // namespace runner
