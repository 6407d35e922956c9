// The real launcher in a temporary root, with the recording stand-in as the
// client program and no display.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <sys/stat.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pc_update_exe/tests/prandel_install_fixture.h"
#include "platform/os/process_spawn.h"
#include "testing/support/child_process_runner.h"
#include "testing/support/sanitizer_reports.h"
#include "testing/support/temp_folder.h"
#include "testing/support/xvfb_test_window.h"

namespace {

using prandel_test::RecordedRun;

const char kTail[] = "，请去官网重新下载安装或直接联系客服!";

struct Result {
  int exit_code = -1;
  std::string error_text;
};

class LauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    launcher_ = temp_.Path("root/client/launcher");
    temp_.WriteFile("root/client/.keep", "");
    ASSERT_EQ(0, system(("cp " LAUNCHER_PATH " " + launcher_).c_str()));
  }
  std::string Config() { return temp_.Path("root/client/config.ini"); }
  void WriteConfig(const std::string& text) { temp_.WriteFile("root/client/config.ini", text); }
  void StandIn(const std::string& relative) {
    ASSERT_TRUE(prandel_test::WriteRecordingStandIn(temp_.Path(relative), temp_.Path("runs")));
  }

  Result Run(const std::vector<std::string>& arguments) {
    platform::os::SpawnOptions options;
    // The shell only sends the launcher's standard error to a file; the
    // arguments pass through "$@" untouched.
    options.argv = {"/bin/sh", "-c", "exec \"$@\" 2>\"$ERROR_FILE\"", "sh", launcher_};
    options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
    options.environment_additions = {{"LOCALAPPDATA", temp_.Path("local")},
                                     {"ERROR_FILE", temp_.Path("stderr.txt")},
                                     {"DISPLAY", ""},
                                     {"WAYLAND_DISPLAY", ""}};
    Result result;
    EXPECT_EQ(0, zarn_testing::RunChildProcess(options, 30000, &result.exit_code));
    result.error_text = temp_.ReadFile("stderr.txt");
    return result;
  }

  zarn_testing::TempFolder temp_;
  std::string launcher_;
};

TEST_F(LauncherTest, ConfigurationErrors) {
  std::string long_ver(300, 'v');
  struct Case {
    const char* label;
    std::string config;  // "<dir>": config.ini is a folder; "": none
    std::string message;
    int exit_code;
  } cases[] = {
      {"missing", "", "未找到配置文件 " + Config() + kTail, 1},
      {"folder", "<dir>", "未找到配置文件 " + Config() + kTail, 1},
      {"no section", "ver=1\nname=app\n", Config() + " 该文件中的配置不正确" + kTail, 0},
      {"empty ver", "[version]\nver=\nname=app\n", Config() + " 该文件中的配置不正确" + kTail, 0},
      {"empty name", "[version]\nver=1\n", Config() + " 该文件中的配置不正确" + kTail, 0},
      {"ver climbs", "[version]\nver=../x\nname=app\npath=" + temp_.Path("r") + "\n",
       Config() + " 该文件中的配置不正确" + kTail, 0},
      {"dot ver", "[Version]\r\nVER=..\r\nname=app\r\n", Config() + " 该文件中的配置不正确" + kTail,
       0},
      {"program missing", "[version]\nver=1\nname=app\npath=" + temp_.Path("r") + "\n",
       temp_.Path("r") + "/1/app 该文件不存在" + kTail, 0},
      {"program is a folder", "[version]\nver=1\nname=dir\npath=" + temp_.Path("r") + "\n",
       temp_.Path("r") + "/1/dir 该文件不存在" + kTail, 0},
      {"long ver", "[version]\nver=" + long_ver + "\nname=app\npath=" + temp_.Path("r") + "\n",
       temp_.Path("r") + "/" + long_ver.substr(0, 259) + "/app 该文件不存在" + kTail, 0},
  };
  temp_.WriteFile("r/1/dir/.keep", "");
  for (const Case& item : cases) {
    SCOPED_TRACE(item.label);
    std::string command = "rm -rf '" + Config() + "'";
    ASSERT_EQ(0, system(command.c_str()));
    if (item.config == "<dir>")
      ASSERT_EQ(0, mkdir(Config().c_str(), 0700));
    else if (!item.config.empty())
      WriteConfig(item.config);
    Result result = Run({});
    EXPECT_EQ(item.exit_code, result.exit_code);
    EXPECT_EQ(item.message + "\n", result.error_text);
  }
  EXPECT_TRUE(prandel_test::ReadRecordedRuns(temp_.Path("runs")).empty());
}

TEST_F(LauncherTest, StartsTheNamedProgramWithItsArgumentsOneForOne) {
  StandIn("r/2.0/zarnclient");
  WriteConfig("[version]\nver=2.0\nname=zarnclient\npath=" + temp_.Path("r") + "\n");
  std::vector<std::string> arguments = {"--a b", "\"quoted\"", "", "it's", "--x=1"};
  Result result = Run(arguments);
  EXPECT_EQ(0, result.exit_code);
  EXPECT_EQ("", result.error_text);
  std::vector<RecordedRun> runs =
      prandel_test::WaitForRecordedRuns(temp_.Path("runs"), 1, std::chrono::seconds(20));
  ASSERT_EQ(1u, runs.size());
  std::vector<std::string> expected = {temp_.Path("r") + "/2.0/zarnclient"};
  expected.insert(expected.end(), arguments.begin(), arguments.end());
  EXPECT_EQ(expected, runs[0].argv);
}

TEST_F(LauncherTest, AnEmptyPathUsesTheLocalFolderAndTheOwnFolderName) {
  StandIn("local/client/3.0/zarnclient");
  WriteConfig("[version]\nver=3.0\nname=zarnclient\npath=\n");
  Result result = Run({"--go"});
  EXPECT_EQ(0, result.exit_code);
  std::vector<RecordedRun> runs =
      prandel_test::WaitForRecordedRuns(temp_.Path("runs"), 1, std::chrono::seconds(20));
  ASSERT_EQ(1u, runs.size());
  EXPECT_EQ((std::vector<std::string>{temp_.Path("local/client/3.0/zarnclient"), "--go"}),
            runs[0].argv);
}

TEST_F(LauncherTest, AProgramThatCannotStartIsReportedWithExitCodeOne) {
  temp_.WriteFile("r/1/app", "not a program");
  chmod(temp_.Path("r/1/app").c_str(), 0600);
  WriteConfig("[version]\nver=1\nname=app\npath=" + temp_.Path("r") + "\n");
  Result result = Run({});
  EXPECT_EQ(1, result.exit_code);
  EXPECT_EQ(temp_.Path("r") + "/1/app: Permission denied\n", result.error_text);
}

// With a display the message also appears in a box titled "错误"; closing the
// box ends the launcher with the message's exit code.
TEST_F(LauncherTest, MessageBoxOnADisplay) {
  zarn_testing::Xvfb xvfb;
  ASSERT_TRUE(xvfb.Start());
  platform::os::SpawnOptions options;
  options.argv = {"/bin/sh", "-c", "exec \"$@\" 2>\"$ERROR_FILE\"", "sh", launcher_};
  // No GL: the box draws none, and Mesa's software driver, which Qt's xcb
  // platform would load for it, leaks a buffer that a sanitizer build can
  // only report as of an unknown module once the driver is unloaded at exit.
  options.environment_additions = {{"DISPLAY", xvfb.display()},
                                   {"QT_QPA_PLATFORM", "xcb"},
                                   {"QT_XCB_GL_INTEGRATION", "none"},
                                   {"XDG_RUNTIME_DIR", temp_.Path("")},
                                   {"ERROR_FILE", temp_.Path("stderr.txt")}};
  // A sanitizer build's reports go to a folder of their own and are judged
  // below: Qt's X11 event reader hands events to the GUI thread under Qt's own
  // lock, unseen by ThreadSanitizer, while the launcher's own code runs on one
  // thread only.
  const std::string reports = temp_.Path("sanitizer");
  mkdir(reports.c_str(), 0700);
  for (const std::string& variable : zarn_testing::SanitizerReportVariables(reports)) {
    const size_t equals = variable.find('=');
    options.environment_additions.emplace_back(variable.substr(0, equals),
                                               variable.substr(equals + 1));
  }
  zarn_testing::ScopedChildProcess child;
  ASSERT_EQ(0, child.Start(options));

  std::string window;
  for (int attempt = 0; attempt < 200 && window.empty(); ++attempt) {
    std::string command = "DISPLAY=" + xvfb.display() + " xdotool search --onlyvisible --name '^错误$' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(nullptr, pipe);
    char line[64] = {};
    if (fgets(line, sizeof(line), pipe))
      window = std::string(line, strcspn(line, "\n"));
    pclose(pipe);
    if (window.empty())
      usleep(50000);
  }
  // Only a mapped window takes the focus: one found before it is mapped
  // answers the focus request with BadMatch.
  ASSERT_FALSE(window.empty()) << "no box titled 错误";
  std::string close = "DISPLAY=" + xvfb.display() + " xdotool windowfocus --sync " + window +
                      " key Return";
  EXPECT_EQ(0, system(close.c_str()));
  int exit_code = -1;
  ASSERT_EQ(0, child.Wait(20000, &exit_code));
  // The launcher's one line; a sanitizer build may add its summary of the
  // display libraries' suppressed leaks after it (its reports are judged
  // below).
  const std::string error_output = temp_.ReadFile("stderr.txt");
  EXPECT_EQ(1, exit_code) << error_output;
  EXPECT_EQ("未找到配置文件 " + Config() + kTail + "\n",
            error_output.substr(0, error_output.find('\n') + 1));
  std::ostringstream found;
  EXPECT_FALSE(zarn_testing::AppendReportsAndFindOurs(reports, zarn_testing::AcceptedLibraries(),
                                                      found))
      << found.str();
}

}  // namespace
