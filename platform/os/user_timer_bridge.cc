/*
 * Mirrors stored scheduled tasks into systemd user timers. On creation a task becomes a unit base
 * name, the texts of a service and a timer, two files in the unit folder and then systemctl calls
 * that load and enable the timer; deletion derives the same base name to disable the timer and
 * remove the files. Both entry points work from one copy of the mutex-guarded settings, stop early
 * when the bridge is disabled or no user manager answers, and return nothing, so the caller gets
 * no error code.
 */
#include "platform/os/user_timer_bridge.h"

#include <errno.h>
#include <stdio.h>
#include <unistd.h>

#include <mutex>

#include "platform/os/atomic_file.h"
#include "platform/os/folders.h"
#include "platform/os/process_control.h"
#include "platform/os/process_spawn.h"
#include "platform/os/task_store.h"

namespace platform {
namespace os {
namespace {

// systemd's limit on a unit name, suffix included.
constexpr size_t kMaxUnitNameLength = 255;
constexpr char kServiceSuffix[] = ".service";
constexpr char kTimerSuffix[] = ".timer";

std::mutex g_mutex;
UserTimerBridgeSettings g_settings;

// Returns a copy so that the lock is not held while systemctl runs, and one operation sees the
// same settings from start to end even if they are replaced meanwhile.
UserTimerBridgeSettings Settings() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_settings;
}

void Log(const UserTimerBridgeSettings& settings, const std::string& line) {
  if (settings.log)
    settings.log("user timer: " + line);
}

// Answers -1 both when the start fails and when the command overruns its limit; Usable() treats
// that like any other nonzero exit. After a kill it waits once more, for at most |timeout_ms|
// again.
int RunCommand(const std::vector<std::string>& argv, int timeout_ms) {
  SpawnOptions options;
  options.argv = argv;
  pid_t pid = 0;
  if (SpawnProcess(options, &pid) != 0)
    return -1;
  int exit_code = 0;
  if (WaitForProcessExit(pid, timeout_ms, &exit_code) != 0) {
    KillProcess(pid);
    int ignored = 0;
    WaitForProcessExit(pid, timeout_ms, &ignored);
    return -1;
  }
  return exit_code;
}

int Systemctl(const UserTimerBridgeSettings& settings, std::vector<std::string> arguments) {
  std::vector<std::string> argv = {settings.systemctl_path, "--user"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  int code = settings.runner ? settings.runner(argv, settings.command_timeout_ms)
                             : RunCommand(argv, settings.command_timeout_ms);
  std::string line = "systemctl --user";
  for (const std::string& argument : arguments)
    line += " " + argument;
  Log(settings, line + " answered " + std::to_string(code));
  return code;
}

// Acting needs a user manager that answers; a machine without one (a
// container, a session without logind) keeps only the store.
bool Usable(const UserTimerBridgeSettings& settings) {
  if (!settings.enabled)
    return false;
  if (settings.systemctl_path.empty() || settings.systemctl_path[0] != '/') {
    Log(settings, "systemctl path is not absolute, no timer");
    return false;
  }
  // The manager itself has to answer show-environment, so exit 0 shows that one is running, and
  // the call changes nothing.
  if (Systemctl(settings, {"show-environment"}) != 0) {
    Log(settings, "no user manager answers, the task is only stored");
    return false;
  }
  return true;
}

std::string UnitFolder(const UserTimerBridgeSettings& settings) {
  if (!settings.unit_folder.empty())
    return settings.unit_folder;
  // The units go into a sibling of the config folder: "/home/u/.config/app" gives
  // "/home/u/.config/systemd/user". An empty result means no folder is known, and the callers then
  // write or remove nothing.
  std::string config = GetUserConfigFolder();
  size_t slash = config.rfind('/');
  if (config.empty() || slash == std::string::npos)
    return std::string();
  return config.substr(0, slash) + "/systemd/user";
}

// Splits a command line at blanks; a double-quoted stretch keeps its blanks.
std::vector<std::string> SplitArguments(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  bool quoted = false;
  for (char c : line) {
    if (c == '"') {
      // A quote toggles the state and is itself dropped. It also marks a word as begun, so ""
      // yields an empty argument, and x"y z" joins into the single word xy z. A quote left open
      // runs to the end of the line.
      quoted = !quoted;
      in_word = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (in_word)
        words.push_back(word);
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word)
    words.push_back(word);
  return words;
}

bool TwoDigits(const std::string& text, size_t at, int low, int high) {
  if (at + 2 > text.size() || !isdigit(static_cast<unsigned char>(text[at])) ||
      !isdigit(static_cast<unsigned char>(text[at + 1])))
    return false;
  int value = (text[at] - '0') * 10 + (text[at + 1] - '0');
  return value >= low && value <= high;
}

// "YYYY-MM-DDTHH:MM:SS" into its date and its time of day.
bool SplitBoundary(const std::string& boundary, std::string* date, std::string* time) {
  // The length test guards the fixed indexes below. Characters after the 19th are ignored, and the
  // outputs are written only once every field has passed.
  if (boundary.size() < 19 || boundary[4] != '-' || boundary[7] != '-' || boundary[10] != 'T' ||
      boundary[13] != ':' || boundary[16] != ':')
    return false;
  for (size_t i = 0; i < 4; ++i) {
    if (!isdigit(static_cast<unsigned char>(boundary[i])))
      return false;
  }
  if (!TwoDigits(boundary, 5, 1, 12) || !TwoDigits(boundary, 8, 1, 31) ||
      !TwoDigits(boundary, 11, 0, 23) || !TwoDigits(boundary, 14, 0, 59) ||
      !TwoDigits(boundary, 17, 0, 59))
    return false;
  *date = boundary.substr(0, 10);
  *time = boundary.substr(11, 8);
  return true;
}

void RemoveUnitFile(const UserTimerBridgeSettings& settings, const std::string& path) {
  if (unlink(path.c_str()) != 0 && errno != ENOENT)
    Log(settings, "cannot remove " + path + ": errno " + std::to_string(errno));
}

}  // namespace

void SetUserTimerBridgeSettings(const UserTimerBridgeSettings& settings) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_settings = settings;
}

// Creation and deletion both come through here, so the mapping has to stay stable or units already
// written could no longer be found. A '/' becomes '-', while a real '-' is escaped as \x2d, which
// keeps "a/b" and "a-b" apart. A leading dot is escaped too.
bool TimerUnitBaseName(const std::string& task_name, std::string* base_name) {
  if (task_name.empty())
    return false;
  std::string escaped;
  for (size_t i = 0; i < task_name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(task_name[i]);
    if (c == '/') {
      escaped += '-';
    } else if (isalnum(c) || c == ':' || c == '_' || (c == '.' && i > 0)) {
      escaped += static_cast<char>(c);
    } else {
      char hex[5];
      snprintf(hex, sizeof(hex), "\\x%02x", c);
      escaped += hex;
    }
  }
  // Measured with the longer suffix, so the timer's name fits too: sizeof counts the terminating
  // zero, leaving 255 - 8 = 247 characters for the base.
  if (escaped.size() + sizeof(kServiceSuffix) - 1 > kMaxUnitNameLength)
    return false;
  *base_name = escaped;
  return true;
}

// Each word is quoted on its own, so the word bounds found by SplitArguments survive systemd's
// parsing: 50% off becomes "50%% off".
std::string QuoteExecWord(const std::string& word) {
  std::string quoted = "\"";
  for (char c : word) {
    switch (c) {
      case '\\':
        quoted += "\\\\";
        break;
      case '"':
        quoted += "\\\"";
        break;
      case '\n':
        quoted += "\\n";
        break;
      case '\t':
        quoted += "\\t";
        break;
      // Specifiers and variables: taken literally only when doubled.
      case '%':
        quoted += "%%";
        break;
      case '$':
        quoted += "$$";
        break;
      default:
        quoted += c;
    }
  }
  return quoted + "\"";
}

std::string TimerServiceUnitText(const ScheduledTask& task) {
  if (task.action_path.empty() || task.action_path[0] != '/')
    return std::string();
  std::string exec = QuoteExecWord(task.action_path);
  for (const std::string& argument : SplitArguments(task.action_arguments))
    exec += " " + QuoteExecWord(argument);
  return "[Unit]\n"
         "Description=Scheduled task " +
         task.name +
         "\n\n"
         "[Service]\n"
         "Type=oneshot\n"
         "ExecStart=" +
         exec + "\n";
}

std::string TimerUnitText(const ScheduledTask& task, const std::string& service_unit) {
  std::string date;
  std::string time;
  // A boundary that does not parse or an interval below one day yields no text, which the caller
  // reads as no timer.
  if (!SplitBoundary(task.start_boundary, &date, &time) || task.days_interval < 1)
    return std::string();
  std::string schedule;
  // With a start at 08:00:00, an interval of 1 gives OnCalendar=*-*-* 08:00:00, using only the
  // time of day. An interval of 3 keeps the date for the first run and adds OnUnitActiveSec=3d.
  if (task.days_interval == 1) {
    schedule = "OnCalendar=*-*-* " + time + "\n";
  } else {
    // A calendar event cannot repeat every N days across month ends: the
    // first run is the start boundary, each later one N days after the last.
    schedule = "OnCalendar=" + date + " " + time + "\n" +
               "OnUnitActiveSec=" + std::to_string(task.days_interval) + "d\n";
  }
  return "[Unit]\n"
         "Description=Scheduled task " +
         task.name +
         "\n\n"
         "[Timer]\n" +
         schedule +
         "Persistent=true\n"
         "Unit=" +
         service_unit +
         "\n\n"
         "[Install]\n"
         "WantedBy=timers.target\n";
}

void OnScheduledTaskCreated(const ScheduledTask& task) {
  UserTimerBridgeSettings settings = Settings();
  if (!settings.enabled)
    return;
  std::string base;
  if (!TimerUnitBaseName(task.name, &base)) {
    Log(settings, "task name \"" + task.name + "\" makes no unit name, no timer");
    return;
  }
  std::string service_unit = base + kServiceSuffix;
  std::string timer_unit = base + kTimerSuffix;
  std::string service = TimerServiceUnitText(task);
  std::string timer = TimerUnitText(task, service_unit);
  if (service.empty() || timer.empty()) {
    Log(settings, "task " + task.name + " has no absolute program or no valid trigger, no timer");
    return;
  }
  if (!Usable(settings))
    return;
  if (!task.end_boundary.empty() || !task.repetition_duration.empty() ||
      !task.repetition_interval.empty()) {
    Log(settings, "the end boundary and the repetition of task " + task.name +
                      " have no timer counterpart and are left out");
  }
  std::string folder = UnitFolder(settings);
  int error = folder.empty() ? ENOENT : CreateFolders(folder, 0700);
  // The service goes first because the timer names it; a failure skips the later steps and keeps
  // the first error code.
  if (error == 0)
    error = WriteFileAtomically(folder + "/" + service_unit, service);
  if (error == 0)
    error = WriteFileAtomically(folder + "/" + timer_unit, timer);
  if (error != 0) {
    Log(settings, "cannot write the units of " + task.name + " in " + folder + ": errno " +
                      std::to_string(error));
    RemoveUnitFile(settings, folder + "/" + service_unit);
    return;
  }
  // The reload comes first, so that --now starts the timer from the files just written and not
  // from a definition the manager still holds.
  Systemctl(settings, {"daemon-reload"});
  Systemctl(settings, {"enable", "--now", timer_unit});
}

void OnScheduledTaskDeleted(const std::string& task_name) {
  UserTimerBridgeSettings settings = Settings();
  if (!settings.enabled)
    return;
  std::string base;
  if (!TimerUnitBaseName(task_name, &base) || !Usable(settings))
    return;
  std::string folder = UnitFolder(settings);
  if (folder.empty())
    return;
  // The timer is stopped and disabled while its unit file still exists; the reload comes last so
  // that the manager notices both files are gone.
  Systemctl(settings, {"disable", "--now", base + kTimerSuffix});
  RemoveUnitFile(settings, folder + "/" + base + kTimerSuffix);
  RemoveUnitFile(settings, folder + "/" + base + kServiceSuffix);
  Systemctl(settings, {"daemon-reload"});
}

}  // namespace os
}  // namespace platform
