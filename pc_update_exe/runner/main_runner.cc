/*
 * Turns an action word into the runner that carries it out, and builds the form body with which
 * runners ask the update service. The body draws on state held elsewhere: the application
 * singleton's product and version fields, the reporter's trace id, the device GUID and the kernel
 * version. Those singletons must therefore be filled in before the body is built.
 */
#include "pc_update_exe/runner/main_runner.h"

#include <sys/utsname.h>

#include <cctype>
#include <cstdio>

#include "pc_update_exe/app/main_application.h"
#include "pc_update_exe/report/run_data_reporter.h"
#include "pc_update_exe/runner/auto_upgrade_runner.h"
#include "pc_update_exe/runner/check_runner.h"
#include "pc_update_exe/runner/silence_runner.h"
#include "pc_update_exe/runner/task_scheduler_runner.h"
#include "pc_update_exe/runner/upgrade_runner.h"
#include "pc_update_exe/util/updater_log.h"
#include "platform/base/form_encode.h"
#include "src/device_id/machine_guid.h"

namespace runner {

namespace {
// The service reads these bytes of a form value as they are.
const char kUpdaterFormKept[] = ".,-_";
}  // namespace

// Empty when uname fails or the release does not start with a number.
std::string KernelVersionText() {
  struct utsname names {};
  if (uname(&names) != 0)
    return std::string();
  // Numbers the release lacks stay 0: "6.1-rc3" stops after two and gives "6.1.0", while
  // "5.15.0-91-generic" gives "5.15.0".
  unsigned a = 0, b = 0, c = 0;
  int got = sscanf(names.release, "%u.%u.%u", &a, &b, &c);
  if (got < 1)
    return std::string();
  return std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c);
}

std::string MainRunner::GenerateUpdateInfoPostData() {
  app::MainApplication* application = app::MainApplication::GetInstance();
  std::string program = "Prandel";
  std::string own_name = program.substr(0, program.find('.'));
  const std::string& own_version = application->own_version_;
  // The order here is the order in the body. The commas joining the pairs in cn and cv survive
  // encoding because kUpdaterFormKept lists them.
  const std::pair<const char*, std::string> fields[] = {
      {"pn", application->product_name_},
      {"tp", application->mode_},
      {"cn", application->product_name_ + "," + own_name},
      {"cv", application->current_version_ + "," + own_version},
      {"uv", "1.0"},
      {"os", KernelVersionText()},
      {"iip", "127.0.0.1"},
      {"guid", base::guid::GetDeviceGuid()},
      {"traceid", RunDataReporter::GetInstance()->tid()},
      {"tn", application->product_tn_},
  };
  std::string body;
  for (const auto& field : fields) {
    // Empty only before the first field, so no "&" leads or trails.
    if (!body.empty())
      body += "&";
    body += std::string(field.first) + "=" + platform::base::FormEncode(field.second, kUpdaterFormKept);
  }
  UpdaterLog(kLogInfo, "MainRunner::GenerateUpdateInfoPostData(): " + body);
  return body;
}

// Matches are exact and case-sensitive; the caller must check for null.
std::shared_ptr<MainRunner> MainRunner::create(const std::string& action) {
  if (action == "checkupdate")
    return std::make_shared<CheckRunner>();
  if (action == "upgrade")
    return std::make_shared<UpgradeRunner>();
  if (action == "autoupgrade")
    return std::make_shared<AutoUpgradeRunner>();
  if (action == "silent")
    return std::make_shared<SilenceRunner>();
  // Both actions share one runner, which is not told here which was asked for.
  if (action == "installtask" || action == "uninstalltask")
    return std::make_shared<TaskSchedulerRunner>();
  RunDataReporter::GetInstance()->SetStatus(
      kWorkFail, kPhaseStartApp, kCodeIllegPara,
      "MainRunner::create create runner error, action = " + action, "");
  return nullptr;
}

}  // namespace runner
