// Makes the tasks of the per-user task store really run: when the store
// creates or deletes a task, a systemd user timer and its service are written
// or removed beside it. Best effort only: the store stays the record, the
// bridge acts only where a user manager answers, and every failure is logged
// and never reported to the store's caller. Off until a program switches it on.
#ifndef PLATFORM_OS_USER_TIMER_BRIDGE_H_
#define PLATFORM_OS_USER_TIMER_BRIDGE_H_

#include <functional>
#include <string>
#include <vector>

namespace platform {
namespace os {

struct ScheduledTask;

// Runs a program (argv[0] an absolute path) and waits at most |timeout_ms| for
// it: its exit code, or -1 when it could not start or did not end in time.
using TimerCommandRunner =
    std::function<int(const std::vector<std::string>& argv, int timeout_ms)>;

struct UserTimerBridgeSettings {
  bool enabled = false;
  // Run by this absolute path, never looked up.
  std::string systemctl_path = "/usr/bin/systemctl";
  // Where the units go; empty means the user's systemd/user folder beside our
  // configuration folder ($XDG_CONFIG_HOME/systemd/user).
  std::string unit_folder;
  // The bound of each systemctl call.
  int command_timeout_ms = 5000;
  std::function<void(const std::string& line)> log;
  // Null runs the real program.
  TimerCommandRunner runner;
};

void SetUserTimerBridgeSettings(const UserTimerBridgeSettings& settings);

// Called by the task store after it created or deleted a task.
void OnScheduledTaskCreated(const ScheduledTask& task);
void OnScheduledTaskDeleted(const std::string& task_name);

// The unit generator, exposed for its tests.
//
// The unit name (without suffix) of a task: the name escaped as
// systemd-escape does. False when no valid unit name can be made (empty, or
// too long once escaped).
bool TimerUnitBaseName(const std::string& task_name, std::string* base_name);
// A word of an ExecStart= line: double-quoted, with the characters systemd
// would otherwise interpret escaped.
std::string QuoteExecWord(const std::string& word);
// The service that runs the task's program; empty when the program is not an
// absolute path.
std::string TimerServiceUnitText(const ScheduledTask& task);
// The timer: at the start boundary's time of day, then every days interval
// days, catching up a missed run. Empty for a start boundary or interval the
// store would not have taken.
std::string TimerUnitText(const ScheduledTask& task, const std::string& service_unit);

}  // namespace os
}  // namespace platform

#endif  // PLATFORM_OS_USER_TIMER_BRIDGE_H_
