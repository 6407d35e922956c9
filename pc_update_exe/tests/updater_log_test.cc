// The updater's log files over many runs: the log turns over under its bound
// with lines cut, and the network diagnoses keep the newest few outputs.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "pc_update_exe/runner/check_runner.h"
#include "pc_update_exe/util/updater_log.h"
#include "testing/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// The console sink shows every line: the test's output is spared the flood.
class QuietConsole {
 public:
  QuietConsole() : saved_(dup(STDOUT_FILENO)) {
    fflush(stdout);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(null, STDOUT_FILENO);
    close(null);
  }
  ~QuietConsole() {
    fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }

 private:
  const int saved_;
};

TEST(UpdaterLog, RunsThatLogFarPastTheBoundKeepItWithLinesCut) {
  zarn_testing::TempFolder folder;
  const std::string line(8 << 10, 'l');
  int n = 0;
  {
    QuietConsole quiet;
    for (int run = 0; run < 10; ++run) {
      ASSERT_TRUE(InitUpdaterLog(folder.Path("log"), "Prandel.log", "debug"));
      for (int i = 0; i < 200; ++i)
        UpdaterLog(kLogInfo, "line " + std::to_string(n++) + " " + line);
      // A server's answer nobody bounded, logged whole before.
      UpdaterLog(kLogError, "answer " + std::string(3 << 20, 'a'));
      ShutdownUpdaterLog();
    }
    ASSERT_TRUE(InitUpdaterLog(folder.Path("log"), "Prandel.log", "debug"));
    UpdaterLog(kLogInfo, "the newest line");
    ShutdownUpdaterLog();
  }
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(folder.Path("log"))) {
    ++files;
    EXPECT_LE(entry.file_size(), (1u << 20) + (64u << 10)) << entry.path();
  }
  EXPECT_EQ(files, 6u);
  const std::string newest = folder.ReadFile("log/Prandel.log");
  EXPECT_NE(newest.find("the newest line\n"), std::string::npos);
}

// Every failed check starts a diagnosis: after many runs the folder holds the
// newest few outputs of each tool, and the updater's own log stays.
TEST(UpdaterLog, NetworkDiagnosesKeepTheNewestOutputs) {
  zarn_testing::TempFolder folder;
  ASSERT_TRUE(InitUpdaterLog(folder.Path("log"), "Prandel.log", "info"));
  std::set<std::string> newest_earlier;
  for (int run = 10; run < 40; ++run) {
    const std::string time = "202001011200" + std::to_string(run);
    folder.WriteFile("log/ping_" + time + ".log", "ping output");
    folder.WriteFile("log/tr_" + time + ".log", "traceroute output");
    if (run >= 36) {
      newest_earlier.insert("ping_" + time + ".log");
      newest_earlier.insert("tr_" + time + ".log");
    }
  }
  runner::RunNetworkDiagnosis("localhost");
  ShutdownUpdaterLog();
  std::set<std::string> names;
  size_t ping = 0;
  size_t trace = 0;
  for (const auto& entry : fs::directory_iterator(folder.Path("log"))) {
    const std::string name = entry.path().filename().string();
    names.insert(name);
    ping += name.rfind("ping_", 0) == 0;
    trace += name.rfind("tr_", 0) == 0;
  }
  for (const std::string& kept : newest_earlier)
    EXPECT_EQ(names.count(kept), 1u) << kept;
  EXPECT_EQ(names.count("Prandel.log"), 1u);
  // The four newest earlier ones and this run's, when the tool is there.
  EXPECT_LE(ping, 5u);
  EXPECT_LE(trace, 5u);
  EXPECT_GE(ping, 4u);
  EXPECT_GE(trace, 4u);
}

}  // namespace
