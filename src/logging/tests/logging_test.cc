/*
 * Drives the logging functions against real files in a temporary folder and reads them back. The
 * fixture's settings decide the log path, so a test that changes them calls Apply before it logs.
 * Ordinary LOG lines pass through the writer thread, which is why tests call ShutdownLogging
 * before reading, while direct lines are in the file when WriteLog returns. The writer, the spdlog
 * registry, the hook and the settings are process-wide, so TearDown resets them between tests.
 */
#include "src/logging/logging.h"

#include <spdlog/spdlog.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "src/settings/core_settings.h"
#include "testing/support/temp_folder.h"

namespace logging {
namespace {

// A file that cannot be opened gives an empty string, so a missing log shows up as a failed search
// in the caller.
std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

class LoggingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_.tn = "edu";
    settings_.data_folder = temp_.path();
    Apply();
  }
  void TearDown() override {
    // Drained before the loggers are dropped: a line still queued after drop_all would make
    // WriteToLogger create its logger again.
    ShutdownLogging();
    spdlog::drop_all();
    // A hook may capture a local of the test that set it, so it must not outlive that test.
    SetFirstRunHook(nullptr);
    settings::SetCoreSettings(settings::CoreSettings());
  }
  void Apply() { settings::SetCoreSettings(settings_); }
  std::string LogsFolder() const {
    return temp_.path() + "/zarnclient/tarvolesk/logs/edu";
  }
  std::string MainLogPath() const { return LogsFolder() + "/" + MakeLogFileName("zarn_client"); }

  zarn_testing::TempFolder temp_;
  settings::CoreSettings settings_;
};

TEST_F(LoggingTest, PathPerSetOfSwitches) {
  const std::string pid = std::to_string(getpid());
  const std::string parent_file = temp_.path() + "/other/4242_zarn_client.log";
  // With a log file switch, the stem decides: "4242_zarn_client.log" contains "zarn_client" and is
  // used as it is, but lacks "live", so that stem gets its own file, named with this process's
  // pid, in the same folder. A type switch without a log file gives no path.
  struct Case {
    const char* label;
    std::vector<std::string> args;
    std::string stem;
    std::string path;
  } cases[] = {
      {"browser", {}, "zarn_client", LogsFolder() + "/" + pid + "_zarn_client.log"},
      {"browser plug-in log", {}, "live", LogsFolder() + "/" + pid + "_live.log"},
      {"child, file holds the stem", {"--type=vorla-extension", "--vorla-log-file=" + parent_file},
       "zarn_client", parent_file},
      {"child, file lacks the stem", {"--type=vorla-extension", "--vorla-log-file=" + parent_file},
       "live", temp_.path() + "/other/" + pid + "_live.log"},
      {"renderer", {"--type=renderer"}, "zarn_client", ""},
  };
  for (const Case& c : cases) {
    settings_.switches = settings::CommandLineSwitches::FromArgs(c.args);
    Apply();
    EXPECT_EQ(c.path, GetLogFilePath(c.stem)) << c.label;
  }
}

TEST_F(LoggingTest, TnThatIsNotAPlainNameGivesNoFile) {
  for (const char* tn : {"", ".", "..", "a/b", "../escape"}) {
    settings_.tn = tn;
    Apply();
    EXPECT_EQ("", GetLogFilePath("zarn_client")) << tn;
  }
  // The name is checked before any folder is created, so even the top folder must be absent.
  EXPECT_FALSE(std::filesystem::exists(temp_.path() + "/zarnclient"));
}

TEST_F(LoggingTest, MainLogLinesCarryThePrefix) {
  InitLogging("debug");
  LOG(INFO) << "[AppFileCollector::StartFileUpload] " << 42;
  ShutdownLogging();
  std::string contents = ReadWhole(MainLogPath());
  std::string expected = "] [info] [" ;
  ASSERT_NE(std::string::npos, contents.find(expected)) << contents;
  // LogMessage strips the folders from __FILE__, leaving the bare file name. The match ends at the
  // parenthesis because the statement's line number after it moves with every edit above.
  std::string prefix = "] [(" + std::to_string(getpid()) + " browser) logging_test.cc(";
  EXPECT_NE(std::string::npos, contents.find(prefix)) << contents;
  EXPECT_NE(std::string::npos, contents.find(")] [AppFileCollector::StartFileUpload] 42\n"))
      << contents;
}

// A severity is on when the level is at most severity + 1. At "info" (2), INFO passes as 2 <= 2
// and DEBUG fails as 2 <= 1. "verbose" is no known name and falls back to 1.
TEST_F(LoggingTest, SeverityAgainstThreshold) {
  struct Case {
    const char* level;
    int spdlog_level;
    bool info_on;
    bool debug_on;
  } cases[] = {
      {"trace", 0, true, true},   {"DEBUG", 1, true, true},   {"info", 2, true, false},
      {"WARN", 3, false, false},  {"error", 4, false, false}, {"critical", 5, false, false},
      {"verbose", 1, true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.spdlog_level, ParseLogLevel(c.level)) << c.level;
    InitLogging(c.level);
    EXPECT_EQ(c.spdlog_level, min_log_level.load()) << c.level;
    EXPECT_EQ(c.info_on, LOG_IS_ON(INFO)) << c.level;
    EXPECT_EQ(c.debug_on, LOG_IS_ON(DEBUG)) << c.level;
  }
  const int severities[][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 1}, {-1, 1}};
  for (const auto& pair : severities)
    EXPECT_EQ(pair[1], ToSpdlogLevel(pair[0])) << pair[0];
}

TEST_F(LoggingTest, SuppressedStatementIsNotBuilt) {
  InitLogging("warn");
  int built = 0;
  auto count = [&built] { return ++built; };
  // At "warn" the level is 3, so INFO (3 <= 2) is off and the macro never evaluates count();
  // WARNING (3 <= 3) is on and calls it once.
  LOG(INFO) << count();
  LOG(WARNING) << count();
  EXPECT_EQ(1, built);
}

TEST_F(LoggingTest, PostedLineIsCutTo1024Characters) {
  InitLogging("debug");
  std::string text(1500, 'x');
  std::thread([&] { WriteLog(1, text, false, "zarn_client", "message-handler"); }).join();
  ShutdownLogging();
  std::string contents = ReadWhole(MainLogPath());
  size_t start = contents.find("] [info] [");
  ASSERT_NE(std::string::npos, start);
  // The searched text is 10 characters long, so adding 9 lands on its last one, the bracket that
  // opens the thread id.
  std::string line = contents.substr(start + 9);
  line = line.substr(0, line.find('\n'));
  EXPECT_EQ(1024u, line.size());
  EXPECT_EQ('[', line[0]);
  // The thread id prefix counts towards the 1024: with "[12345] ", 8 characters, 1016 of the 1500
  // x's remain.
  size_t prefix = line.find("] ") + 2;  // "[<thread id>] "
  EXPECT_EQ(std::string(1024 - prefix, 'x'), line.substr(prefix));
}

TEST_F(LoggingTest, PluginFirstInfoLineKeepsMainDebugLines) {
  InitLogging("debug");
  // The first line for "live" creates its logger at the main log's level, whatever the line's own
  // severity, and leaves min_log_level alone. Otherwise the two debug lines that follow would be
  // lost.
  WriteLog(1, "plug-in info", false, "live", "live");
  LOG(DEBUG) << "main debug after plug-in";
  WriteLog(0, "plug-in debug", false, "live", "live");
  ShutdownLogging();
  EXPECT_EQ(1, min_log_level.load());
  EXPECT_NE(std::string::npos, ReadWhole(MainLogPath()).find("main debug after plug-in"));
  std::string plugin = ReadWhole(LogsFolder() + "/" + MakeLogFileName("live"));
  EXPECT_NE(std::string::npos, plugin.find("plug-in info"));
  EXPECT_NE(std::string::npos, plugin.find("plug-in debug"));
}

TEST_F(LoggingTest, LineWithoutRunningWriterIsWrittenDirectly) {
  InitLogging("debug");
  ShutdownLogging();
  // Post refuses the line, so WriteLog writes it on this thread. The logger is still registered,
  // because ShutdownLogging flushes loggers without dropping them.
  WriteLog(2, "after shutdown", false, "zarn_client", "message-handler");
  EXPECT_NE(std::string::npos, ReadWhole(MainLogPath()).find("after shutdown"));
}

TEST_F(LoggingTest, FirstRunHookOnlyWhenLogsFolderIsMade) {
  int first_runs = 0;
  SetFirstRunHook([&first_runs] {
    ++first_runs;
    // This works because CreateRotatingLogger runs the hook after CreateMutex is released, and the
    // hook is copied out of HookMutex before the call.
    LOG(INFO) << "logging from the hook does not deadlock";
  });
  InitLogging("debug");
  EXPECT_EQ(1, first_runs);
  spdlog::drop_all();
  // The logger is made anew, but the folder from the first call still exists, so the hook stays
  // silent.
  InitLogging("debug");
  EXPECT_EQ(1, first_runs);
}

TEST_F(LoggingTest, ExtensionChildWritesIntoTheParentsFileAtOnce) {
  const std::string parent_file = temp_.path() + "/parent/777_zarn_client.log";
  // A path taken from the switch is returned without creating its folder, unlike the default logs
  // folder.
  std::filesystem::create_directories(temp_.path() + "/parent");
  settings_.is_extension_child = true;
  settings_.switches =
      settings::CommandLineSwitches::FromArgs({"--type=ext", "--vorla-log-file=" + parent_file});
  Apply();
  InitLogging("debug");
  LOG(ERROR) << "child line";
  // No writer thread in a child: the line is in the file before shutdown.
  std::string contents = ReadWhole(parent_file);
  EXPECT_NE(std::string::npos, contents.find("[error] [(" + std::to_string(getpid()) + " ext) "));
  EXPECT_NE(std::string::npos, contents.find("child line"));
}

// An extension child writes into the browser's file with a sink of its own:
// the browser's sink must follow the file the child turned over, not write
// on into the renamed copy past its bound, and a line nobody bounded is cut.
TEST_F(LoggingTest, TheBrowsersFileKeepsItsBoundWhileAChildFillsIt) {
  InitLogging("debug");
  // Direct, so that the line is in the file before the fork and not waiting in the queue.
  WriteLog(1, "browser first", true, kMainFileStem, kMainLoggerName);
  const std::string path = MainLogPath();
  const std::string chunk(16 << 10, 'c');
  // Only the forking thread exists in the child. Its copy of the LogWriter still counts as running
  // but has no thread behind it, so the child must stay off the queue: is_extension_child and the
  // direct flag see to that.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    settings_.is_extension_child = true;
    settings_.switches =
        settings::CommandLineSwitches::FromArgs({"--type=ext", "--vorla-log-file=" + path});
    Apply();
    InitLogging("debug");
    for (int i = 0; i < 3600; ++i)  // about 56 MiB: one turn-over
      WriteLog(1, chunk, true, kMainFileStem, kMainLoggerName);
    // Direct lines skip the 1024-character cut, so this one of 1048576 bytes reaches the sink
    // whole and meets the 65536-byte line limit there.
    WriteLog(1, std::string(1 << 20, 'u'), true, kMainFileStem, kMainLoggerName);
    // Leaves without the fixture's TearDown, whose ShutdownLogging would try to join a writer
    // thread the child does not have.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The child leaves a little over 6 MiB in the new file. Adding 16 MiB stays below 50 MiB, so no
  // second turn-over moves the child's long line out of the newest file.
  const std::string browser_chunk(16 << 10, 'b');
  for (int i = 0; i < 1000; ++i)  // about 16 MiB more from the browser
    WriteLog(1, browser_chunk, true, kMainFileStem, kMainLoggerName);
  WriteLog(1, "browser last", true, kMainFileStem, kMainLoggerName);
  const std::string older = LogsFolder() + "/" + std::to_string(getpid()) + "_zarn_client.1.log";
  // Allows one line of the greatest length, 64 KiB, on top of the file limit.
  const uintmax_t bound = 52428800 + (64 << 10);
  EXPECT_LE(std::filesystem::file_size(path), bound);
  EXPECT_LE(std::filesystem::file_size(older), bound);
  const std::string newest = ReadWhole(path);
  EXPECT_NE(std::string::npos, newest.find("browser last"));
  EXPECT_NE(std::string::npos, newest.find(" ... (1048576 bytes, rest not shown)"));
}

// A page that names a new log for every line opens a bounded number of files.
TEST_F(LoggingTest, NamedLogsAreBounded) {
  InitLogging("debug");
  for (int i = 0; i < 200; ++i)
    WriteLog(1, "named line", true, "page" + std::to_string(i), "page" + std::to_string(i));
  // The limit applies only to creating loggers; page0 is already registered, so its line goes
  // through.
  WriteLog(1, "a named log open before still takes lines", true, "page0", "page0");
  size_t files = 0;
  // Names look like "<pid>_page7.log", so "_page" leaves the main log out of the count: page0 to
  // page31 get files, and page32 onwards are refused.
  for (const auto& entry : std::filesystem::directory_iterator(LogsFolder()))
    files += entry.path().filename().string().find("_page") != std::string::npos;
  EXPECT_EQ(files, 32u);
  EXPECT_NE(std::string::npos,
            ReadWhole(LogsFolder() + "/" + MakeLogFileName("page0")).find("still takes lines"));
  // The refusal is written straight to the main logger, which flushes each line, so it can be read
  // without ShutdownLogging.
  EXPECT_NE(
      std::string::npos,
      ReadWhole(MainLogPath()).find("32 named logs are open; lines for more names are dropped"));
}

}  // namespace
}  // namespace logging
