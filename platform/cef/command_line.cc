/*
 * Keeps a command line in two forms: the ordered argument vector and a map from switch name to
 * value. Parsing passes the arguments after the program through AddArgument, while the append
 * calls build the argument text and update both forms themselves. Switch lookups read only the
 * map, so an absent switch and one without a value differ only in HasSwitch.
 */
#include "platform/cef/command_line.h"

#include <unistd.h>

#include "platform/os/process_command_line.h"

namespace platform {
namespace cef {

CommandLine CommandLine::FromArgv(const std::vector<std::string>& argv) {
  CommandLine line;
  for (size_t i = 0; i < argv.size(); ++i) {
    // The program name skips switch parsing, even if it begins with dashes.
    if (i == 0) {
      line.argv_.push_back(argv[0]);
      continue;
    }
    line.AddArgument(argv[i], line.end_of_switches_);
  }
  return line;
}

CommandLine CommandLine::ForCurrentProcess() {
  std::vector<std::string> argv;
  if (os::ReadProcessCommandLine(getpid(), &argv) != 0)
    return CommandLine();
  return FromArgv(argv);
}

std::string CommandLine::GetProgram() const {
  return argv_.empty() ? std::string() : argv_[0];
}

bool CommandLine::HasSwitch(const std::string& name) const {
  return switches_.count(name) != 0;
}

std::string CommandLine::GetSwitchValue(const std::string& name) const {
  auto it = switches_.find(name);
  return it == switches_.end() ? std::string() : it->second;
}

void CommandLine::AppendSwitch(const std::string& name) {
  AppendSwitchWithValue(name, std::string());
}

void CommandLine::AppendSwitchWithValue(const std::string& given_name, const std::string& value) {
  // A name given with its leading dashes ("--js-flags") is the same switch.
  const std::string name =
      given_name.compare(0, 2, "--") == 0 ? given_name.substr(2) : given_name;
  std::string argument = "--" + name;
  if (!value.empty())
    argument += "=" + value;
  // An empty program name holds slot 0, so GetProgram never returns the switch.
  if (argv_.empty())
    argv_.emplace_back();
  argv_.push_back(argument);
  switches_[name] = value;
}

void CommandLine::AddArgument(const std::string& argument, bool after_end_of_switches) {
  argv_.push_back(argument);
  if (after_end_of_switches)
    return;
  if (argument == "--") {
    end_of_switches_ = true;
    return;
  }
  if (argument.size() < 3 || argument.compare(0, 2, "--") != 0)
    return;
  // The first '=' splits: "--a=b=c" stores "b=c" under "a".
  size_t equals = argument.find('=');
  if (equals == std::string::npos) {
    // A bare repeat clears the value an earlier one gave.
    switches_[argument.substr(2)] = std::string();
  } else {
    switches_[argument.substr(2, equals - 2)] = argument.substr(equals + 1);
  }
}

}  // namespace cef
}  // namespace platform
