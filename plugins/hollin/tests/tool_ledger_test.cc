#include "plugins/hollin/tool_ledger.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/os/process_control.h"
#include "platform/os/process_list.h"
#include "platform/os/process_spawn.h"
#include "testing/support/temp_folder.h"
#include "testing/support/wait_until.h"

namespace hollin {
namespace {

pid_t Spawn(const std::vector<std::string>& argv) {
  platform::os::SpawnOptions options;
  options.argv = argv;
  options.die_with_parent = true;
  pid_t pid = 0;
  EXPECT_EQ(platform::os::SpawnProcess(options, &pid), 0);
  return pid;
}

unsigned long long StartOf(pid_t pid) {
  unsigned long long start = 0;
  EXPECT_EQ(platform::os::GetProcessStartTime(pid, &start), 0);
  return start;
}

std::string Line(pid_t owner, unsigned long long owner_start, pid_t tool,
                 unsigned long long tool_start, const std::string& path) {
  return std::to_string(owner) + " " + std::to_string(owner_start) + " " + std::to_string(tool) +
         " " + std::to_string(tool_start) + " " + path;
}

TEST(ToolLedger, KillsOnlyTheLeftoversOfDeadOwners) {
  zarn_testing::TempFolder temp;
  // A tool under its own name, so that the path check has something to tell
  // apart.
  const std::string tool_path = temp.Path("curl");
  std::filesystem::copy_file("/bin/sleep", tool_path);
  std::filesystem::permissions(tool_path, std::filesystem::perms::owner_all);

  // An owner that has ended.
  const pid_t dead_owner = Spawn({"/bin/true"});
  int code = 0;
  ASSERT_EQ(platform::os::WaitForProcessExit(dead_owner, 10000, &code), 0);
  const pid_t self = getpid();

  struct Case {
    const char* name;
    bool dead;
    bool same_start;
    bool same_path;
    bool killed;
  } const kCases[] = {
      {"dead owner, same tool", true, true, true, true},
      {"another start time (a reused pid)", true, false, true, false},
      {"another program", true, true, false, false},
      {"live owner", false, true, true, false},
  };
  std::vector<pid_t> tools;
  std::string content;
  for (const Case& c : kCases) {
    const pid_t tool = Spawn({tool_path, "60"});
    tools.push_back(tool);
    ASSERT_TRUE(zarn_testing::WaitUntil([&] {
      platform::os::ProcessInfo info;
      return platform::os::GetUserProcess(tool, &info) == 0 && info.executable == tool_path;
    }));
    const pid_t owner = c.dead ? dead_owner : self;
    content += Line(owner, c.dead ? 12345 : StartOf(self), tool,
                    c.same_start ? StartOf(tool) : StartOf(tool) + 1,
                    c.same_path ? tool_path : std::string("/usr/bin/7z")) +
               "\n";
  }
  content += "not a line\n";
  const std::string file = temp.WriteFile("ledger", content);

  ToolLedger ledger(file);
  EXPECT_EQ(ledger.KillLeftovers(), 1);
  for (size_t i = 0; i < tools.size(); ++i) {
    if (kCases[i].killed) {
      EXPECT_EQ(platform::os::WaitForProcessExit(tools[i], 10000, &code), 0) << kCases[i].name;
    } else {
      EXPECT_TRUE(platform::os::IsProcessAlive(tools[i])) << kCases[i].name;
      platform::os::KillProcess(tools[i]);
      platform::os::WaitForProcessExit(tools[i], 10000, &code);
    }
  }
  // Only the live owner's line stays.
  std::istringstream lines(temp.ReadFile("ledger"));
  std::string line;
  std::vector<std::string> kept;
  while (std::getline(lines, line))
    kept.push_back(line);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].substr(0, std::to_string(self).size() + 1), std::to_string(self) + " ");
}

TEST(ToolLedger, AddAndRemoveKeepOtherLines) {
  zarn_testing::TempFolder temp;
  const std::string file = temp.WriteFile("ledger", "99999999 1 99999998 2 /usr/bin/curl\n");
  ToolLedger ledger(file);
  const pid_t tool = Spawn({"/bin/sleep", "60"});
  ledger.Add(tool, "/bin/sleep");
  EXPECT_NE(temp.ReadFile("ledger").find(" " + std::to_string(tool) + " "), std::string::npos);
  ledger.Remove(tool);
  EXPECT_EQ(temp.ReadFile("ledger"), "99999999 1 99999998 2 /usr/bin/curl\n");
  platform::os::KillProcess(tool);
  int code = 0;
  platform::os::WaitForProcessExit(tool, 10000, &code);
}

// A rewrite that cannot be finished (here a disk that takes no more than a few
// bytes) leaves the ledger as it was: the lines of tools still running stay.
TEST(ToolLedger, AFailedRewriteKeepsTheOldLedger) {
  zarn_testing::TempFolder temp;
  const pid_t tool = Spawn({"/bin/sleep", "60"});
  // A dead owner's line, which the leftover pass drops, and a live one's, which every pass keeps.
  const std::string old_content = "99999999 1 99999998 2 /usr/bin/curl\n" +
                                  Line(getpid(), StartOf(getpid()), tool, StartOf(tool),
                                       "/bin/sleep") +
                                  "\n";
  const std::string file = temp.WriteFile("ledger", old_content);
  chmod(file.c_str(), 0600);
  enum Step { kAdd, kRemove, kKillLeftovers };
  struct Case {
    const char* name;
    Step step;
  } const kCases[] = {{"add", kAdd}, {"remove", kRemove}, {"kill leftovers", kKillLeftovers}};
  for (const Case& c : kCases) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Writes past this size fail as on a full disk instead of killing the writer.
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit = {10, 10};
      setrlimit(RLIMIT_FSIZE, &limit);
      ToolLedger ledger(file);
      if (c.step == kAdd)
        ledger.Add(tool, "/bin/sleep");
      else if (c.step == kRemove)
        ledger.Remove(99999998);
      else
        ledger.KillLeftovers();
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(temp.ReadFile("ledger"), old_content) << c.name;
  }
  // Nothing but the ledger and its lock is left in the folder.
  for (const auto& entry : std::filesystem::directory_iterator(temp.path())) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "ledger" || name == "ledger.lock") << name;
  }
  // A rewrite that can finish still works, and keeps the ledger the user's own.
  ToolLedger ledger(file);
  ledger.Add(tool, "/bin/sleep");
  EXPECT_NE(temp.ReadFile("ledger").find(" " + std::to_string(tool) + " "), std::string::npos);
  struct stat info {};
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  platform::os::KillProcess(tool);
  int code = 0;
  platform::os::WaitForProcessExit(tool, 10000, &code);
}

}  // namespace
}  // namespace hollin
