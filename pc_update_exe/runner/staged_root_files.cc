/*
 * Holds copies of install-root files as (staged copy, target) pairs until the caller commits or
 * drops them. Stage adds a pair only after a checked copy succeeds, ApplyAll moves the copies onto
 * their targets, and Discard or Take drops a pair earlier. A pair still in files_ is one this
 * object must rename or remove, which the destructor finishes.
 */
#include "pc_update_exe/runner/staged_root_files.h"

#include <string.h>
#include <sys/stat.h>

#include <filesystem>

#include "pc_update_exe/runner/install_files.h"
#include "pc_update_exe/runner/version_fill_stage.h"

namespace runner {

namespace fs = std::filesystem;

int StagedRootFiles::Stage(const std::string& source,
                           const std::string& target,
                           const std::string& expected_md5,
                           std::string* md5) {
  // The staged copy is the file that goes in: its MD5 is checked on its own
  // bytes. The launcher is a program; config.ini is not.
  const mode_t mode = fs::path(target).filename() == "config.ini" ? 0644 : 0755;
  std::string staged;
  int result = StageCheckedCopy(source, target, expected_md5, mode, md5, &staged);
  if (result == 0)
    files_.emplace_back(staged, target);
  return result;
}

// Matches the full target path, while Take and StagedCopyOf compare only its last component.
void StagedRootFiles::Discard(const std::string& target) {
  for (auto it = files_.begin(); it != files_.end(); ++it) {
    if (it->second == target) {
      DiscardStagedFile(it->first);
      files_.erase(it);
      return;
    }
  }
}

void StagedRootFiles::DiscardAll() {
  for (const auto& file : files_)
    DiscardStagedFile(file.first);
  files_.clear();
}

// A failed rename does not stop the loop, so false can mean that some targets were already
// replaced. The list is emptied either way and a second call retries nothing.
bool StagedRootFiles::ApplyAll() {
  bool ok = true;
  for (const auto& file : files_) {
    if (int error = PutStagedFile(file.first, file.second)) {
      FailInstallStep(kCodeRepfileF,
                      "ApplyStagedRootFiles rename failed: " + file.second + " " + strerror(error));
      DiscardStagedFile(file.first);
      ok = false;
    }
  }
  files_.clear();
  return ok;
}

std::string StagedRootFiles::Take(const std::string& name) {
  for (auto it = files_.begin(); it != files_.end(); ++it) {
    if (fs::path(it->second).filename() == name) {
      // Copied out before erase destroys the pair.
      std::string staged = it->first;
      files_.erase(it);
      return staged;
    }
  }
  return std::string();
}

std::string StagedRootFiles::StagedCopyOf(const std::string& name) const {
  for (const auto& file : files_) {
    if (fs::path(file.second).filename() == name)
      return file.first;
  }
  return std::string();
}

}  // namespace runner
