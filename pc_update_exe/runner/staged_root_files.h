// The files at the install root that a fill changes ("launcher", a changed
// "config.ini"): each copied to a recorded temporary file beside its target
// until the fill decides, so the root changes only when the whole new
// version is in place.
#ifndef PC_UPDATE_EXE_RUNNER_STAGED_ROOT_FILES_H_
#define PC_UPDATE_EXE_RUNNER_STAGED_ROOT_FILES_H_

#include <string>
#include <utility>
#include <vector>

namespace runner {

class StagedRootFiles {
 public:
  StagedRootFiles() = default;
  StagedRootFiles(const StagedRootFiles&) = delete;
  StagedRootFiles& operator=(const StagedRootFiles&) = delete;
  ~StagedRootFiles() { DiscardAll(); }

  // Copies |source| to a new temporary file beside |target|: 0,
  // kCopyMd5Mismatch when the copied bytes do not have |expected_md5| (when
  // not empty), or an errno value. |md5| (may be null) gets the MD5 of the
  // copied bytes.
  int Stage(const std::string& source,
            const std::string& target,
            const std::string& expected_md5 = std::string(),
            std::string* md5 = nullptr);
  // Drops the staged file of |target|.
  void Discard(const std::string& target);
  void DiscardAll();
  // Puts every staged file in place of its target; false (recorded) when one
  // could not go in.
  bool ApplyAll();
  // The staged copy of the root file named |name|, which the caller now
  // owns and no longer goes in with ApplyAll; "" when there is none.
  std::string Take(const std::string& name);
  // The staged copy of the root file named |name|; "" when there is none.
  std::string StagedCopyOf(const std::string& name) const;

 private:
  // (staged file, target)
  std::vector<std::pair<std::string, std::string>> files_;
};

}  // namespace runner

#endif  // PC_UPDATE_EXE_RUNNER_STAGED_ROOT_FILES_H_
