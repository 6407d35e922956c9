// Each case crashes a forked child that installed the writer, then reads the
// report it left.
#include "platform/cef/crash_report_writer.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace platform {
namespace cef {
namespace {

namespace fs = std::filesystem;

int* volatile g_null = nullptr;

// A real fault: the undefined-behaviour checker must not end the process first.
__attribute__((no_sanitize("undefined"))) void DereferenceNull() {
  *g_null = 1;
}

void Abort() {
  abort();
}

void SendBusError() {
  kill(getpid(), SIGBUS);
}

// The child's end: (true, signal) when a signal ended it. Bounded.
bool WaitForSignal(pid_t child, int* signal_number) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  *signal_number = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return WIFSIGNALED(status);
}

// The frames "#N 0x..." between "Backtrace:" and "Modules:", and the executable mappings of
// this program in the module list.
bool AFrameLiesInTheProgramsCode(const std::string& report) {
  const std::string program = fs::read_symlink("/proc/self/exe").string();
  const size_t backtrace = report.find("\nBacktrace:\n");
  const size_t modules = report.find("\nModules:\n");
  if (backtrace == std::string::npos || modules == std::string::npos)
    return false;
  std::vector<uintptr_t> frames;
  std::istringstream frame_lines(report.substr(backtrace, modules - backtrace));
  for (std::string line; std::getline(frame_lines, line);) {
    const size_t at = line.find(" 0x");
    if (line.compare(0, 1, "#") == 0 && at != std::string::npos)
      frames.push_back(std::stoull(line.substr(at + 3), nullptr, 16));
  }
  std::istringstream map_lines(report.substr(modules));
  for (std::string line; std::getline(map_lines, line);) {
    // "start-end perms offset dev inode path"
    if (line.size() < program.size() ||
        line.compare(line.size() - program.size(), program.size(), program) != 0 ||
        line.find(" r-xp ") == std::string::npos)
      continue;
    const uintptr_t start = std::stoull(line, nullptr, 16);
    const uintptr_t end = std::stoull(line.substr(line.find('-') + 1), nullptr, 16);
    for (uintptr_t frame : frames) {
      if (frame >= start && frame < end)
        return true;
    }
  }
  return false;
}

TEST(CrashReportWriter, AFatalSignalLeavesOneReportAndStillEndsTheProcess) {
  struct Case {
    const char* name;
    void (*crash)();
    int signal_number;
    const char* signal_line;
    const char* address_line;  // null: not checked
  } cases[] = {
      {"null dereference", DereferenceNull, SIGSEGV, "Signal: 11 (SIGSEGV)\n",
       "Fault Address: 0x0\n"},
      {"abort", Abort, SIGABRT, "Signal: 6 (SIGABRT)\n", nullptr},
      {"signal sent", SendBusError, SIGBUS, "Signal: 7 (SIGBUS)\n", nullptr},
  };
  char pattern[] = "/tmp/crash_report_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(pattern));
  const std::string root = pattern;
  for (const Case& c : cases) {
    const std::string folder = root + "/" + std::to_string(c.signal_number) + "/reports";
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The process's own action, as in a build without a sanitizer.
      for (int s : {SIGSEGV, SIGBUS, SIGABRT})
        signal(s, SIG_DFL);
      if (InstallCrashReportWriter({folder, "renderer", "1.2.3"}) != 0)
        _exit(3);
      c.crash();
      _exit(4);  // survived
    }
    int signal_number = 0;
    ASSERT_TRUE(WaitForSignal(child, &signal_number)) << c.name;
    EXPECT_EQ(c.signal_number, signal_number) << c.name;

    std::vector<fs::path> reports;
    for (const auto& entry : fs::directory_iterator(folder))
      reports.push_back(entry.path());
    ASSERT_EQ(1u, reports.size()) << c.name;
    EXPECT_EQ(".dmp", reports[0].extension()) << c.name;
    std::ifstream in(reports[0]);
    std::stringstream text;
    text << in.rdbuf();
    const std::string report = text.str();
    for (const std::string& line :
         {std::string("Process Type: renderer\n"), std::string("Version: 1.2.3\n"),
          "Pid: " + std::to_string(child) + "\n", std::string(c.signal_line),
          std::string("\nBacktrace:\n"), std::string("\nModules:\n")}) {
      EXPECT_NE(std::string::npos, report.find(line)) << c.name << ": " << line << report;
    }
    if (c.address_line) {
      EXPECT_NE(std::string::npos, report.find(c.address_line)) << c.name << report;
    }
    // Some frame of the backtrace lies in this program's code, as the module list maps it.
    EXPECT_TRUE(AFrameLiesInTheProgramsCode(report)) << c.name << report;
  }
  fs::remove_all(root);
}

TEST(CrashReportWriter, NothingIsWrittenWithoutACrash) {
  char pattern[] = "/tmp/crash_report_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(pattern));
  const std::string folder = std::string(pattern) + "/reports";
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0)
    _exit(InstallCrashReportWriter({folder, "browser", "1.0"}) == 0 && !CrashReportPath().empty()
              ? 0
              : 1);
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Only a crash makes the reports folder.
  EXPECT_TRUE(fs::is_directory(std::string(pattern)));
  EXPECT_FALSE(fs::exists(folder));
  fs::remove_all(pattern);
}

}  // namespace
}  // namespace cef
}  // namespace platform
