// The swap stage around the fill of the new version: while the version
// folder is filled, the running version's client program is a copy of the
// updater, so that a client started meanwhile hands over to the updater
// instead of running half-replaced files.
#ifndef PC_UPDATE_EXE_RUNNER_MASTER_SWAP_STAGE_H_
#define PC_UPDATE_EXE_RUNNER_MASTER_SWAP_STAGE_H_

#include <string>

#include "pc_update_exe/runner/upgrade_run.h"

namespace runner {

class MasterSwapStage {
 public:
  // Puts a copy of the updater in place of the client, which keeps the name
  // "<client>.old". Needs the client there; a "<client>.old" that an
  // earlier swap left and its record names refuses (the next start puts it
  // back), any other is moved aside under a new name and kept. Every rename
  // is checked, the copy lands under a temporary name first,
  // the file "<client>.old" is to name is recorded before that name exists
  // (the next start puts back nothing else), and a failed step puts the
  // client back. A failure is recorded
  // (no_file_dir or repfile_f) and answers false.
  bool Enable(const UpgradeRun& run) const;
  // Puts the client back in one rename and drops the record; false
  // (recorded as repfile_f) when it failed, which the next start of the
  // updater repairs.
  bool Disable(const UpgradeRun& run) const;

 private:
  // Gives the client |master| its second name |old|: a hard link, else a
  // checked copy. The file that |old| is to name is written to |record| and
  // flushed first; a failure leaves neither. 0 or an errno value.
  int KeepClientAside(const std::string& master,
                      const std::string& old,
                      const std::string& record) const;
  // The updater's copy, complete and executable, beside |master|; "" when it
  // could not be made (errno tells why).
  std::string StageUpdaterCopy(const std::string& master) const;
};

}  // namespace runner

#endif  // PC_UPDATE_EXE_RUNNER_MASTER_SWAP_STAGE_H_
