#ifndef SRC_VORLA_EXTENSION_SYSTEM_HOST_VORLA_EXTENSION_CHILD_PROCESS_LAUNCHER_H_
#define SRC_VORLA_EXTENSION_SYSTEM_HOST_VORLA_EXTENSION_CHILD_PROCESS_LAUNCHER_H_

#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace vorla_extension {

// Starts extension children and finds them again. A child is the browser's
// own executable started with the extension switches; the switches travel as
// an argv vector, so a tn or a log path with blanks stays one value.
class VorlaExtensionChildProcessLauncher {
 public:
  static constexpr char kProcessNameSwitch[] = "vorla-extension-process-name";

  struct ChildSwitches {
    std::string process_name;
    std::string tn;
    int64_t message_queue_id = -1;
    int32_t channel_id = -1;
    std::string trace_id;
    bool recover = false;
    std::string log_file;
  };

  // The executable, the extension switches, then |browser_arguments| (the
  // browser's own arguments without its program name).
  static std::vector<std::string> BuildChildArguments(
      const std::string& executable,
      const ChildSwitches& switches,
      const std::vector<std::string>& browser_arguments);

  // The executable children run: the browser's own, unless this one setting
  // names another (tests name the host program, since their own executable is
  // the test binary). An empty path goes back to the browser's own.
  static void SetChildExecutable(const std::string& path);
  static std::string ChildExecutable();

  // Starts |argv| as a child that dies with the browser. The pid, or 0 when
  // it could not be started (logged).
  static pid_t DoLaunchChildProcess(const std::vector<std::string>& argv);

  // Ends every child of this process that runs |executable| as this user and
  // whose arguments hold exactly |token|, and reaps it. A token that is only
  // part of an argument ("vorla_media" in "vorla_media2") does not match.
  // True when a process was ended.
  static bool TerminateProcess(const std::string& executable, const std::string& token);
};

}  // namespace vorla_extension

#endif  // SRC_VORLA_EXTENSION_SYSTEM_HOST_VORLA_EXTENSION_CHILD_PROCESS_LAUNCHER_H_
