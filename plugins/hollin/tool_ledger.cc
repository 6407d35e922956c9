#include "plugins/hollin/tool_ledger.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <sstream>
#include <vector>

#include "platform/os/folders.h"
#include "platform/os/process_list.h"

namespace hollin {

namespace {

struct Line {
  pid_t owner = 0;
  unsigned long long owner_start = 0;
  pid_t tool = 0;
  unsigned long long tool_start = 0;
  std::string path;
  std::string text;
};

bool ParseLine(const std::string& text, Line* line) {
  std::istringstream in(text);
  long owner = 0, tool = 0;
  if (!(in >> owner >> line->owner_start >> tool >> line->tool_start))
    return false;
  in >> std::ws;
  std::getline(in, line->path);
  line->owner = static_cast<pid_t>(owner);
  line->tool = static_cast<pid_t>(tool);
  line->text = text;
  return owner > 0 && tool > 0 && !line->path.empty();
}

// Whether |pid| still is the process that started at |start|.
bool IsSameProcess(pid_t pid, unsigned long long start) {
  unsigned long long now_start = 0;
  return platform::os::GetProcessStartTime(pid, &now_start) == 0 && now_start == start;
}

// The recorded program may be a script, which shows as its interpreter, or a
// wrapper that replaced itself with the tool; either way its path is on the
// argument list or is the executable.
bool RunsProgram(pid_t pid, const std::string& path) {
  platform::os::ProcessInfo info;
  if (platform::os::GetUserProcess(pid, &info) != 0)
    return false;
  if (info.executable == path)
    return true;
  std::vector<std::string> arguments = platform::os::GetProcessArguments(pid);
  for (size_t i = 0; i < arguments.size() && i < 2; ++i) {
    if (arguments[i] == path)
      return true;
  }
  return false;
}

// Holds the ledger file open and locked against the other processes of the
// same edition for one read-modify-write.
class LockedFile {
 public:
  explicit LockedFile(const std::string& path) {
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0 && flock(fd_, LOCK_EX) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~LockedFile() {
    if (fd_ >= 0)
      close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  std::vector<std::string> ReadLines() {
    std::string content;
    char buffer[4096];
    lseek(fd_, 0, SEEK_SET);
    ssize_t got;
    while ((got = read(fd_, buffer, sizeof(buffer))) > 0)
      content.append(buffer, static_cast<size_t>(got));
    std::vector<std::string> lines;
    std::istringstream in(content);
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty())
        lines.push_back(line);
    }
    return lines;
  }
  void WriteLines(const std::vector<std::string>& lines) {
    std::string content;
    for (const auto& line : lines)
      content += line + "\n";
    if (ftruncate(fd_, 0) != 0)
      return;
    lseek(fd_, 0, SEEK_SET);
    size_t written = 0;
    while (written < content.size()) {
      ssize_t done = write(fd_, content.data() + written, content.size() - written);
      if (done <= 0)
        return;
      written += static_cast<size_t>(done);
    }
  }

 private:
  int fd_ = -1;
};

}  // namespace

ToolLedger ToolLedger::ForEdition(const std::string& tn) {
  std::string folder;
  if (platform::os::GetUserRuntimeFolder(&folder) != 0)
    return ToolLedger(std::string());
  return ToolLedger(folder + "/Hollin_" + tn + ".tools");
}

void ToolLedger::Add(pid_t tool, const std::string& path) {
  if (file_.empty() || path.find('\n') != std::string::npos)
    return;
  unsigned long long owner_start = 0, tool_start = 0;
  if (platform::os::GetProcessStartTime(getpid(), &owner_start) != 0 ||
      platform::os::GetProcessStartTime(tool, &tool_start) != 0)
    return;
  LockedFile ledger(file_);
  if (!ledger.ok())
    return;
  std::vector<std::string> lines = ledger.ReadLines();
  lines.push_back(std::to_string(getpid()) + " " + std::to_string(owner_start) + " " +
                  std::to_string(tool) + " " + std::to_string(tool_start) + " " + path);
  ledger.WriteLines(lines);
}

void ToolLedger::Remove(pid_t tool) {
  if (file_.empty())
    return;
  LockedFile ledger(file_);
  if (!ledger.ok())
    return;
  std::vector<std::string> kept;
  for (const std::string& text : ledger.ReadLines()) {
    Line line;
    if (ParseLine(text, &line) && line.owner == getpid() && line.tool == tool)
      continue;
    kept.push_back(text);
  }
  ledger.WriteLines(kept);
}

int ToolLedger::KillLeftovers() {
  if (file_.empty())
    return 0;
  LockedFile ledger(file_);
  if (!ledger.ok())
    return 0;
  int killed = 0;
  std::vector<std::string> kept;
  for (const std::string& text : ledger.ReadLines()) {
    Line line;
    if (!ParseLine(text, &line))
      continue;
    if (IsSameProcess(line.owner, line.owner_start)) {
      kept.push_back(text);
      continue;
    }
    if (IsSameProcess(line.tool, line.tool_start) && RunsProgram(line.tool, line.path)) {
      // The tool leads its own process group; what it started goes with it.
      if (killpg(line.tool, SIGKILL) == 0 || platform::os::KillUserProcess(line.tool) == 0)
        ++killed;
    }
  }
  ledger.WriteLines(kept);
  return killed;
}

}  // namespace hollin
