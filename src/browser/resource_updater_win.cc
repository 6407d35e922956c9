#include "src/browser/resource_updater_win.h"

#include <errno.h>

#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include "platform/cef/task_runner.h"
#include "platform/os/detached_process.h"
#include "platform/os/elevation.h"
#include "src/browser/client_context.h"
#include "src/browser/em_functions.h"
#include "src/browser/updater_exit_watch.h"
#include "src/browser/util_win.h"
#include "src/logging/logging.h"

namespace Corvane {

// The updater runs this object started and the page check that waits for
// them. Shared with the tasks the watch thread posts, which may outlive the
// updater object.
class ResourceUpdaterWin::CheckRuns : public std::enable_shared_from_this<CheckRuns> {
 public:
  explicit CheckRuns(ClientContext* context) : context_(context) {}

  // Starts |argv| and watches it. 0 or the start's error.
  int Start(const std::vector<std::string>& argv) {
    std::lock_guard<std::mutex> hold(lock_);
    int run_id = 0;
    return StartLocked(argv, &run_id);
  }

  // Starts the page check's updater, or keeps the check until the running
  // updaters have ended. The flag upgrade check running is already set.
  void StartCheck(const std::vector<std::string>& argv, const Reply& reply) {
    int error = 0;
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (!running_.empty()) {
        LOG(INFO) << "[ResourceUpdaterWin::AutoCheckUpdateForResult]"
                  << " an updater still runs, the check starts when it ends";
        check_waiting_ = true;
        check_run_ = 0;
        check_reply_ = reply;
        check_argv_ = argv;
        return;
      }
      int run_id = 0;
      // Recorded under the lock the run's end is handled under, so the end
      // always finds the check.
      error = StartLocked(argv, &run_id);
      if (error == 0) {
        check_waiting_ = false;
        check_run_ = run_id;
        check_reply_ = reply;
        return;
      }
    }
    LOG(ERROR) << "[ResourceUpdaterWin::AutoCheckUpdateForResult]"
               << " failed, error_code = " << error;
    if (reply)
      reply(kUpdaterNotStarted, RetAnswer(false));
    if (context_)
      context_->set_upgrade_check_running(false);
  }

  void Stop() {
    std::unique_ptr<UpdaterExitWatch> watch;
    {
      std::lock_guard<std::mutex> hold(lock_);
      watch = std::move(watch_);
      stopped_ = true;
    }
    if (watch)
      watch->Stop();
    std::lock_guard<std::mutex> hold(lock_);
    check_reply_ = nullptr;
    check_waiting_ = false;
    running_.clear();
  }

 private:
  // Forks under |lock_|: the children run no code of ours that takes it.
  int StartLocked(const std::vector<std::string>& argv, int* run_id) {
    if (stopped_)
      return ECANCELED;
    int exit_fd = -1;
    const int error = platform::os::StartWatchedDetachedProcess(argv, &exit_fd);
    if (error != 0)
      return error;
    if (!watch_) {
      std::weak_ptr<CheckRuns> weak = shared_from_this();
      watch_ = std::make_unique<UpdaterExitWatch>([weak](int ended_id) {
        // Through the UI thread: a notice the updater sent before it ended
        // is handled there first, so it answers the page before the end does.
        auto handle = [weak, ended_id] {
          if (std::shared_ptr<CheckRuns> runs = weak.lock())
            runs->OnEnded(ended_id);
        };
        if (!platform::cef::PostTask(platform::cef::TID_UI, handle))
          handle();
      });
    }
    *run_id = next_id_++;
    running_.insert(*run_id);
    watch_->Watch(*run_id, exit_fd);
    return 0;
  }

  void OnEnded(int run_id) {
    Reply unanswered;
    Reply waiting;
    std::vector<std::string> argv;
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (stopped_)
        return;
      running_.erase(run_id);
      if (check_run_ == run_id) {
        check_run_ = 0;
        unanswered = std::move(check_reply_);
        check_reply_ = nullptr;
      } else if (check_waiting_ && running_.empty()) {
        check_waiting_ = false;
        waiting = std::move(check_reply_);
        check_reply_ = nullptr;
        argv = check_argv_;
      }
    }
    // Only one page check waits at a time (the flag refuses a second), so
    // the flag still set means no notice has answered it.
    const bool still_waiting = context_ && context_->upgrade_check_running();
    if (unanswered && still_waiting) {
      LOG(WARNING) << "[ResourceUpdaterWin::AutoCheckUpdateForResult]"
                   << " the updater ended without a notice";
      unanswered(kUpdaterNotStarted, RetAnswer(false));
      context_->set_upgrade_check_running(false);
    } else if (waiting && still_waiting) {
      StartCheck(argv, waiting);
    }
  }

  ClientContext* const context_;
  std::mutex lock_;
  std::unique_ptr<UpdaterExitWatch> watch_;
  std::set<int> running_;
  int next_id_ = 1;
  bool stopped_ = false;
  bool check_waiting_ = false;  // the page check waits for |running_| to end
  int check_run_ = 0;           // the run started for the page check
  Reply check_reply_;
  std::vector<std::string> check_argv_;
};

std::string JoinArguments(const std::vector<std::string>& argv) {
  std::string text;
  for (size_t i = 1; i < argv.size(); ++i)
    text += (i > 1 ? " " : "") + argv[i];
  return text;
}

ResourceUpdaterWin::ResourceUpdaterWin(ClientContext* context, std::string program_folder)
    : context_(context),
      program_folder_(std::move(program_folder)),
      runs_(std::make_shared<CheckRuns>(context)) {
  if (program_folder_.empty())
    program_folder_ = GetExeDir();
}

ResourceUpdaterWin::~ResourceUpdaterWin() {
  Stop();
}

void ResourceUpdaterWin::Stop() {
  runs_->Stop();
}

std::string ResourceUpdaterWin::ProgramPath() const {
  return program_folder_ + "/Prandel";
}

std::vector<std::string> ResourceUpdaterWin::Argv(const char* mode, const char* action) const {
  return {ProgramPath(), std::string("--mode=") + mode, std::string("--action=") + action,
          "--path=" + (context_ ? context_->GetDataFolder() : std::string())};
}

std::string ResourceUpdaterWin::GetUpdateFilePath() const {
  if (!context_ || context_->local_app_data_folder().empty())
    return std::string();
  const std::string folder = context_->GetDataFolder() + "/tmp";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    LOG(ERROR) << "[ResourceUpdaterWin::GetUpdateFilePath] "
               << "GetUpdateFilePath failed, config_dir = " << folder
               << ",error_code = " << error.value() << ", msg = " << error.message();
  }
  return folder + "/update.json";
}

void ResourceUpdaterWin::AutoCheckUpdate() {
  if (GetUpdateFilePath().empty())
    return;
  const std::vector<std::string> argv = Argv("auto", "checkupdate");
  LOG(INFO) << "[ResourceUpdaterWin::AutoCheckUpdate] update.exe path = " << argv[0]
            << ", cmdline = " << JoinArguments(argv);
  int error = runs_->Start(argv);
  if (error != 0)
    LOG(ERROR) << "[ResourceUpdaterWin::AutoCheckUpdate] failed, error_code = " << error;
}

void ResourceUpdaterWin::AutoCheckUpdateForResult(const Reply& reply) {
  if (GetUpdateFilePath().empty()) {
    // No updater can run without its data folder; the page still gets its
    // answer rather than waiting for a notice that never comes.
    if (reply)
      reply(kUpdaterNotStarted, RetAnswer(false));
    return;
  }
  context_->set_upgrade_check_running(true);
  const std::vector<std::string> argv = Argv("manual", "checkupdate");
  LOG(INFO) << "[ResourceUpdaterWin::AutoCheckUpdateForResult]"
            << " update.exe path = " << argv[0] << ", cmdline = " << JoinArguments(argv);
  // The updater's notice answers the page; failures are answered here.
  runs_->StartCheck(argv, reply);
}

bool ResourceUpdaterWin::DirectCheckUpdateForResult(const Reply& reply) {
  if (GetUpdateFilePath().empty())
    return false;
  context_->set_upgrade_check_running(true);
  const std::vector<std::string> argv = Argv("manual", "autoupgrade");
  LOG(INFO) << "[ResourceUpdaterWin::DirectCheckUpdateForResult] "
            << "update.exe path = " << argv[0] << ", cmdline = " << JoinArguments(argv);
  platform::os::ElevatedStart start = platform::os::StartElevated(argv);
  const bool started = start.outcome == platform::os::ElevatedStart::kStarted;
  LOG(INFO) << "[ResourceUpdaterWin::DirectCheckUpdateForResult] "
            << "start upgrade end, GetLastError() = " << start.error;
  if (reply)
    reply(started ? 0 : kUpdaterNotStarted, RetAnswer(started));
  context_->set_upgrade_check_running(false);
  return started;
}

}  // namespace Corvane
