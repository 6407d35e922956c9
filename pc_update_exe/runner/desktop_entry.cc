/*
 * Points a desktop entry at another program by changing its lines in memory and then replacing the
 * file in one step. RewriteDesktopEntryExec finds the [Desktop Entry] header, then replaces or
 * adds the Exec line, whose value comes from QuoteDesktopExecProgram. Until the atomic write every
 * failure returns with the file untouched.
 */
#include "pc_update_exe/runner/desktop_entry.h"

#include <errno.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "platform/os/atomic_file.h"

namespace runner {
namespace {

std::string Trim(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t\r");
  if (begin == std::string::npos)
    return std::string();
  return text.substr(begin, text.find_last_not_of(" \t\r") - begin + 1);
}

// The whole key is compared, so "Exec = x" matches and "TryExec=x" does not.
bool IsExecLine(const std::string& line) {
  size_t equals = line.find('=');
  return equals != std::string::npos && Trim(line.substr(0, equals)) == "Exec";
}

}  // namespace

std::string QuoteDesktopExecProgram(const std::string& program) {
  const std::string reserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string argument;
  if (program.find_first_of(reserved) == std::string::npos) {
    argument = program;
  } else {
    argument = "\"";
    for (char c : program) {
      if (c == '"' || c == '`' || c == '$' || c == '\\')
        argument += '\\';
      argument += c;
    }
    argument += "\"";
  }
  // The second layer of escaping, over the quoted argument: a$b became "a\$b" above and becomes
  // "a\\$b" here. One backslash in |program| ends up as four.
  std::string value;
  for (char c : argument) {
    if (c == '%')
      value += "%%";
    else if (c == '\\')
      value += "\\\\";
    else
      value += c;
  }
  return value;
}

int RewriteDesktopEntryExec(const std::string& file, const std::string& program) {
  if (program.empty() || program.find_first_of("\r\n") != std::string::npos)
    return EINVAL;
  struct stat info;
  if (stat(file.c_str(), &info) != 0)
    return errno;
  std::ifstream in(file, std::ios::binary);
  if (!in)
    return errno != 0 ? errno : EACCES;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad())
    return EIO;
  const std::string contents = buffer.str();
  std::vector<std::string> lines;
  std::istringstream stream(contents);
  std::string line;
  while (std::getline(stream, line))
    lines.push_back(line);

  size_t header = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (Trim(lines[i]) == "[Desktop Entry]") {
      header = i;
      break;
    }
  }
  if (header == lines.size())
    return EINVAL;
  const std::string exec = "Exec=" + QuoteDesktopExecProgram(program);
  bool replaced = false;
  for (size_t i = header + 1; i < lines.size(); ++i) {
    std::string trimmed = Trim(lines[i]);
    // The next group's header ends the search, so an Exec line of another group stays as it is.
    if (!trimmed.empty() && trimmed[0] == '[')
      break;
    if (IsExecLine(lines[i])) {
      // getline leaves the carriage return of a CRLF file on the line; the new line keeps it.
      lines[i] = exec + (!lines[i].empty() && lines[i].back() == '\r' ? "\r" : "");
      replaced = true;
      break;
    }
  }
  if (!replaced)
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(header) + 1, exec);
  // Each line gets a line feed, also a last one that had none.
  std::string rewritten;
  for (const std::string& each : lines)
    rewritten += each + "\n";
  int result = platform::os::WriteFileAtomically(file, rewritten);
  if (result != 0)
    return result;
  // The new file is created private; a desktop keeps trusting the entry only
  // with the mode it had (its execute bit among them).
  chmod(file.c_str(), info.st_mode & 07777);
  return 0;
}

}  // namespace runner
