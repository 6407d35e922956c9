#ifndef PLATFORM_CEF_COMMAND_LINE_H_
#define PLATFORM_CEF_COMMAND_LINE_H_

#include <map>
#include <string>
#include <vector>

namespace platform {
namespace cef {

// A process command line as the browser host reads it: the whole argument
// vector in order, and the "--name[=value]" switches in it. Arguments after a
// lone "--" are never switches. When a switch repeats, the last value wins.
class CommandLine {
 public:
  CommandLine() = default;

  static CommandLine FromArgv(const std::vector<std::string>& argv);
  // The running process's own command line (/proc/self/cmdline); empty when it
  // cannot be read.
  static CommandLine ForCurrentProcess();

  // Program, switches and arguments, as the process received them.
  const std::vector<std::string>& argv() const { return argv_; }
  std::string GetProgram() const;

  bool HasSwitch(const std::string& name) const;
  // Empty when absent or given without a value.
  std::string GetSwitchValue(const std::string& name) const;

  void AppendSwitch(const std::string& name);
  void AppendSwitchWithValue(const std::string& name, const std::string& value);

 private:
  void AddArgument(const std::string& argument, bool after_end_of_switches);

  std::vector<std::string> argv_;
  std::map<std::string, std::string> switches_;
  bool end_of_switches_ = false;
};

}  // namespace cef
}  // namespace platform

#endif  // PLATFORM_CEF_COMMAND_LINE_H_
