/*
 * Turns program arguments into a map from switch name to value, and lets callers query or edit
 * that map. FromArgv only drops the program name and null entries; FromArgs does all the parsing.
 * Names are stored without the leading dashes, so every lookup must omit them too.
 */
#include "src/settings/command_line_switches.h"

namespace settings {

CommandLineSwitches CommandLineSwitches::FromArgv(int argc, const char* const* argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    if (argv[i])
      args.emplace_back(argv[i]);
  }
  return FromArgs(args);
}

CommandLineSwitches CommandLineSwitches::FromArgs(const std::vector<std::string>& args) {
  CommandLineSwitches result;
  for (const std::string& arg : args) {
    if (arg == "--")
      break;
    if (arg.size() <= 2 || arg.compare(0, 2, "--") != 0)
      continue;
    size_t equals = arg.find('=', 2);
    if (equals == std::string::npos) {
      result.switches_[arg.substr(2)] = std::string();
    } else if (equals > 2) {
      // Only the first '=' splits, so "--a=b=c" stores "b=c" under "a". For "--=x" equals is 2,
      // the name would be empty, and nothing is stored.
      result.switches_[arg.substr(2, equals - 2)] = arg.substr(equals + 1);
    }
  }
  return result;
}

bool CommandLineSwitches::HasSwitch(const std::string& name) const {
  return switches_.count(name) != 0;
}

std::string CommandLineSwitches::GetSwitchValue(const std::string& name) const {
  auto it = switches_.find(name);
  return it == switches_.end() ? std::string() : it->second;
}

void CommandLineSwitches::SetSwitch(const std::string& name, const std::string& value) {
  switches_[name] = value;
}

void CommandLineSwitches::RemoveSwitch(const std::string& name) {
  switches_.erase(name);
}

}  // namespace settings
