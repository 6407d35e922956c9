// The client's command-line switches: "--name=value" or "--name" (empty value).
#ifndef SRC_SETTINGS_COMMAND_LINE_SWITCHES_H_
#define SRC_SETTINGS_COMMAND_LINE_SWITCHES_H_

#include <map>
#include <string>
#include <vector>

namespace settings {

class CommandLineSwitches {
 public:
  CommandLineSwitches() = default;

  // Reads every "--name[=value]" argument after the program name. Arguments that
  // do not start with "--", and everything after a lone "--", are not switches.
  // When a switch repeats, the last value wins.
  static CommandLineSwitches FromArgv(int argc, const char* const* argv);
  static CommandLineSwitches FromArgs(const std::vector<std::string>& args_without_program);

  bool HasSwitch(const std::string& name) const;
  // Empty when absent.
  std::string GetSwitchValue(const std::string& name) const;
  void SetSwitch(const std::string& name, const std::string& value);
  void RemoveSwitch(const std::string& name);

  const std::map<std::string, std::string>& switches() const { return switches_; }

 private:
  std::map<std::string, std::string> switches_;
};

}  // namespace settings

#endif  // SRC_SETTINGS_COMMAND_LINE_SWITCHES_H_
