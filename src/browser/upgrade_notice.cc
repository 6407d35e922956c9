/*
 * Handles the updater's message from parsing to the start of an upgrade. ParseUpgradeNotice turns
 * the bytes into a notice; HandleUpgradeNotice stores the target version, answers a held reply and
 * runs the dialog when an update is offered; StartUpgradeRun builds the argument list, starts the
 * updater elevated and records the outcome. IsUpdaterProcess checks by user and executable whether
 * a process is the updater in the program folder.
 */
#include "src/browser/upgrade_notice.h"

#include <errno.h>
#include <unistd.h>

#include <json/value.h>

#include <filesystem>
#include <system_error>

#include "platform/base/json.h"
#include "platform/os/elevation.h"
#include "src/browser/call_method_impl.h"
#include "src/browser/client_context.h"
#include "src/browser/em_functions.h"
#include "src/logging/logging.h"
#include "src/report/report_manager.h"

namespace Corvane {

namespace {

// The code the update service knows for a user who refused the elevation.
constexpr int kElevationRefusedCode = 1223;
constexpr size_t kMaxTidLength = 64;

// Accepts a string or a bool, so the string "true" and a JSON true read alike; a missing key, a
// number or an object gives an empty string.
std::string ReadText(const Json::Value& object, const char* key) {
  const Json::Value& value = object[key];
  if (value.isString())
    return value.asString();
  if (value.isBool())
    return value.asBool() ? "true" : "false";
  return std::string();
}

bool ReadFlag(const Json::Value& object, const char* key) {
  // The match is exact: "True" or "1" counts as false.
  return ReadText(object, key) == "true";
}

std::string CanonicalPath(const std::string& path) {
  std::error_code error;
  std::filesystem::path canonical = std::filesystem::canonical(path, error);
  return error ? std::string() : canonical.string();
}

}  // namespace

// False means an inner NUL or text that does not parse as a JSON object. An object without a
// usable need_update still succeeds, and has_need_update tells it apart: {"need_update":1} returns
// true with that flag false and the other fields left at their defaults.
bool ParseUpgradeNotice(const std::string& bytes, UpgradeNotice* notice) {
  *notice = UpgradeNotice();
  std::string_view text(bytes);
  // One trailing NUL, as from a sender that counts the terminator, is dropped before the check for
  // inner ones.
  if (!text.empty() && text.back() == '\0')
    text.remove_suffix(1);
  // The JSON reader would stop at a NUL: a text with one inside is not the
  // object it claims to be.
  if (text.find('\0') != std::string_view::npos)
    return false;
  Json::Value root;
  if (!platform::base::ParseJsonObject(text, &root))
    return false;
  if (!root.isMember("need_update"))
    return true;
  const Json::Value& need_update = root["need_update"];
  notice->has_need_update = need_update.isString() || need_update.isBool();
  if (!notice->has_need_update)
    return true;
  notice->need_update = ReadFlag(root, "need_update");
  notice->is_force_update = ReadFlag(root, "is_force_update");
  notice->package_exist = ReadFlag(root, "package_exist");
  notice->custom_update = ReadFlag(root, "custom_update");
  notice->content = ReadText(root, "content");
  notice->target_version = ReadText(root, "targetVersion");
  notice->tid = ReadText(root, "tid");
  return true;
}

bool IsUpdaterProcess(pid_t pid, uid_t uid, const std::string& program_folder) {
  if (pid <= 0 || uid != getuid() || program_folder.empty())
    return false;
  // The exe link under /proc names the resolved file, so the expected path is canonicalized too; a
  // program folder reached through a symlink would otherwise not match.
  const std::string updater = CanonicalPath(program_folder + "/Prandel");
  if (updater.empty())
    return false;
  char image[4096];
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  // readlink adds no terminator, so the string is built from the returned length; the -1 for a
  // vanished process fails the test.
  const ssize_t length = readlink(link.c_str(), image, sizeof(image) - 1);
  return length > 0 && std::string(image, static_cast<size_t>(length)) == updater;
}

// Allows 1 to 64 ASCII letters, digits, underscores and hyphens: "a-1_B" passes, "a b" does not.
bool IsPlainTid(const std::string& tid) {
  if (tid.empty() || tid.size() > kMaxTidLength)
    return false;
  for (char c : tid) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == '-';
    if (!plain)
      return false;
  }
  return true;
}

std::vector<std::string> UpgradeArgv(const std::string& program_folder,
                                     const std::string& data_folder,
                                     const std::string& tid) {
  std::vector<std::string> argv = {program_folder + "/Prandel", "--mode=auto", "--action=upgrade"};
  if (IsPlainTid(tid)) {
    argv.push_back("--tid=" + tid);
  } else {
    // The updater makes a new trace id of its own when none is given.
    LOG(WARNING) << "[RootWindowWin::StartUpgrade] tid left out, it is not a plain id"
                 << " (length " << tid.size() << ")";
  }
  argv.push_back("--path=" + data_folder);
  return argv;
}

UpgradeChoice HandleUpgradeNotice(const UpgradeNotice& notice,
                                  std::shared_ptr<CallMethodImpl>* held_reply,
                                  ClientContext* context,
                                  const UpgradeDialogRunner& run_dialog) {
  // A notice without a usable need_update must not overwrite the known target version.
  if (notice.has_need_update)
    ReportManager::SetTargetVersion(notice.target_version);
  if (held_reply && *held_reply) {
    // The slot is emptied first, so a later notice cannot find the same reply. Answering comes
    // before run_dialog, so the caller does not wait for the user's choice.
    std::shared_ptr<CallMethodImpl> reply = std::move(*held_reply);
    held_reply->reset();
    // A check whose updater already ended without a notice was answered
    // then; this notice belongs to another run.
    if (reply->ClaimSoleAnswer()) {
      const std::string answer = RetAnswer(notice.need_update);
      reply->OnSucceed(answer.c_str(), static_cast<int>(answer.size()));
      if (context)
        context->set_upgrade_check_running(false);
    }
  }
  // Without an update there is nothing to install: offering one would start
  // an upgrade run for a package that does not exist.
  if (!notice.need_update) {
    LOG(INFO) << "[RootWindowWin::CopyDataReceived] no update, no dialog";
    return UpgradeChoice::kNothing;
  }
  return run_dialog ? run_dialog(notice) : UpgradeChoice::kNothing;
}

bool StartUpgradeRun(const std::string& program_folder,
                     const std::string& data_folder,
                     const std::string& tid,
                     const ui::UpgradeCheckReporter& reporter) {
  const std::vector<std::string> argv = UpgradeArgv(program_folder, data_folder, tid);
  LOG(INFO) << "[RootWindowWin::StartUpgrade] upgrade admin exe path = " << argv[0];
  const platform::os::ElevatedStart start = platform::os::StartElevated(argv);
  const bool started = start.outcome == platform::os::ElevatedStart::kStarted;
  const bool refused = start.outcome == platform::os::ElevatedStart::kRefused;
  if (!started) {
    LOG(ERROR) << "[RootWindowWin::StartUpWithPrivilege] start upgrade error, "
               << "Windows Error Code = " << (refused ? kElevationRefusedCode : start.error);
  }
  // Only a refusal is recorded as sys_permission_deny, with its fixed code; a started run and any
  // other failure both record u_close with start.error.
  if (reporter) {
    reporter(refused ? kElevationRefusedCode : start.error,
             refused ? "sys_permission_deny" : "u_close", std::string());
  }
  return started;
}

}  // namespace Corvane
