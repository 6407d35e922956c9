#include "plugins/hollin/tool_ledger.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <vector>

#include "platform/base/whole_file.h"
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

// Holds the ledger locked against the other processes of the same edition for
// one read-modify-write. The lock is on a file of its own beside the ledger:
// the ledger is replaced whole by a rename at each write, so a lock on the
// ledger itself would be on a file that is no longer the ledger, and a rewrite
// in place cut by a kill or a full disk would lose the lines of live tools.
class LockedFile {
 public:
  explicit LockedFile(const std::string& path) : path_(path) {
    fd_ = open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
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
  // False when a ledger is there but cannot be read: it is then left as it is.
  bool ReadLines(std::vector<std::string>* lines) {
    lines->clear();
    std::string content;
    if (!platform::base::ReadWholeFile(path_, &content) && access(path_.c_str(), F_OK) == 0)
      return false;
    std::istringstream in(content);
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty())
        lines->push_back(line);
    }
    return true;
  }
  void WriteLines(const std::vector<std::string>& lines) {
    std::string content;
    for (const auto& line : lines)
      content += line + "\n";
    platform::base::WholeFileWriter writer(path_);
    if (writer.Open() != platform::base::kWholeFileOk)
      return;
    // The ledger names the user's processes and programs: for the user alone.
    chmod(writer.temporary_path().c_str(), 0600);
    writer.Write(content.data(), content.size());
    writer.Commit(platform::base::WholeFileCheck());
  }

 private:
  std::string path_;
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
  std::vector<std::string> lines;
  if (!ledger.ReadLines(&lines))
    return;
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
  std::vector<std::string> lines, kept;
  if (!ledger.ReadLines(&lines))
    return;
  for (const std::string& text : lines) {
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
  std::vector<std::string> lines, kept;
  if (!ledger.ReadLines(&lines))
    return 0;
  int killed = 0;
  for (const std::string& text : lines) {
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
