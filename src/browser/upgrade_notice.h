// The updater's notice after a check, what the client does with it, and the
// upgrade run it starts.
#ifndef SRC_BROWSER_UPGRADE_NOTICE_H_
#define SRC_BROWSER_UPGRADE_NOTICE_H_

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "src/browser/ui/upgrade_reporter.h"

namespace Corvane {

class CallMethodImpl;
class ClientContext;

struct UpgradeNotice {
  // Every other member is read only when "need_update" is there.
  bool has_need_update = false;
  bool need_update = false;
  bool is_force_update = false;
  bool package_exist = false;
  bool custom_update = false;
  std::string content;
  std::string target_version;
  std::string tid;
};

// Reads a notice from exactly the bytes that came (one trailing NUL dropped,
// since the updater may or may not send one). False when the text is not a
// JSON object. Values that are neither strings nor booleans count as missing;
// a flag is set by "true" or by the boolean true.
bool ParseUpgradeNotice(const std::string& bytes, UpgradeNotice* notice);

// Whether |pid| runs as |uid| = this user and its image is the updater of
// |program_folder| (<program folder>/Prandel). Only that program's notices
// may start an upgrade run.
bool IsUpdaterProcess(pid_t pid, uid_t uid, const std::string& program_folder);

// The updater's trace id goes back on its command line only in this form.
bool IsPlainTid(const std::string& tid);

// The updater's argv of an upgrade run: "--tid=" only for a plain tid.
std::vector<std::string> UpgradeArgv(const std::string& program_folder,
                                     const std::string& data_folder,
                                     const std::string& tid);

// What the user chose in the update dialog.
enum class UpgradeChoice { kNothing, kQuit, kUpgrade };
using UpgradeDialogRunner = std::function<UpgradeChoice(const UpgradeNotice&)>;

// The UI-thread steps after a notice: keeps the target version for the
// reports, answers a held upgrade-check reply once with {"ret": need_update}
// (and drops it, clearing the check flag), then runs the dialog only when an
// update exists. Answers the user's choice.
UpgradeChoice HandleUpgradeNotice(const UpgradeNotice& notice,
                                  std::shared_ptr<CallMethodImpl>* held_reply,
                                  ClientContext* context,
                                  const UpgradeDialogRunner& run_dialog);

// Starts the upgrade run through the elevation hook, detached, and reports
// the outcome ("sys_permission_deny" with 1223 for a refusal, else
// "u_close"). True when it started.
bool StartUpgradeRun(const std::string& program_folder,
                     const std::string& data_folder,
                     const std::string& tid,
                     const ui::UpgradeCheckReporter& reporter);

}  // namespace Corvane

#endif  // SRC_BROWSER_UPGRADE_NOTICE_H_
