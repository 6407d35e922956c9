/*
 * Checks helpers for screens, versions, paths, text, processes and file versions. The text helpers
 * run over tables of cases, while the other tests build real surroundings: a Qt application on the
 * minimal platform, a written mount list, a spawned sleep child. The screen test depends on its
 * order, as it asks first with no application and then creates one in the same body. The mount
 * list override outlives a single call, so the test that sets it also has to end it.
 */
#include "src/browser/util_win.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include <QGuiApplication>
#include <QScreen>

#include "platform/os/mount_point.h"
#include "testing/support/child_process_runner.h"
#include "testing/support/fake_clock.h"
#include "testing/support/temp_folder.h"

namespace Corvane {
namespace {

// Without a GUI application nothing knows the screens; with one (the minimal
// platform's single 240 x 320 screen, a portrait one) every rectangle finds it.
TEST(UtilWinScreens, AnswersFromQtsScreens) {
  ScreenRect near_rect;
  near_rect.x = near_rect.y = 10;
  near_rect.width = near_rect.height = 100;
  ScreenRect far_rect;
  far_rect.x = far_rect.y = 5000;
  far_rect.width = far_rect.height = 10;
  // A start value that is no real screen and must not be dereferenced. Being non-null, it lets the
  // check below prove that a failed call overwrites the output with null.
  QScreen* monitor = reinterpret_cast<QScreen*>(&near_rect);
  int width = 0;
  int height = 0;
  MonitorInfo info;
  EXPECT_FALSE(GetMonitorSizeForRect(near_rect, &monitor, &width, &height));
  EXPECT_EQ(nullptr, monitor);
  EXPECT_FALSE(GetWindowMonitorInfo(nullptr, &info));
  EXPECT_FALSE(IsScreenLandscape());
  EXPECT_EQ(1.0f, GetWindowScaleFactor(nullptr));

  // Qt reads this variable while QGuiApplication is constructed, so it has to be set before that
  // line.
  zarn_testing::ScopedEnvironment environment;
  environment.Set("QT_QPA_PLATFORM", "minimal");
  // QGuiApplication keeps references to argc and argv, so both are declared before it and outlive
  // it.
  int argc = 1;
  char name[] = "util_win_test";
  char* argv[] = {name, nullptr};
  QGuiApplication application(argc, argv);
  QScreen* primary = QGuiApplication::primaryScreen();
  ASSERT_NE(nullptr, primary);
  // far_rect starts at 5000, 5000, wholly outside the 240 x 320 screen, and must still yield that
  // screen.
  for (const ScreenRect& rect : {near_rect, far_rect}) {
    ASSERT_TRUE(GetMonitorSizeForRect(rect, &monitor, &width, &height));
    EXPECT_EQ(primary, monitor);
    EXPECT_EQ(240, width);
    EXPECT_EQ(320, height);
  }
  ASSERT_TRUE(GetWindowMonitorInfo(nullptr, &info));
  EXPECT_EQ(240, info.monitor.width);
  EXPECT_EQ(320, info.monitor.height);
  EXPECT_FALSE(IsScreenLandscape());
  // The factor multiplies the device pixel ratio by the logical DPI over 96: a ratio of 1 at 120
  // DPI gives 1.25.
  EXPECT_FLOAT_EQ(
      static_cast<float>(primary->devicePixelRatio() * primary->logicalDotsPerInchX() / 96.0),
      GetWindowScaleFactor(nullptr));
  EXPECT_GT(GetSystemScaleFactor(), 0.0f);
}

TEST(UtilWin, CompareVersion) {
  struct Case {
    const char* a;
    const char* b;
    int result;
  } const kCases[] = {
      {"1.2.10.0", "1.2.9.0", 1},  {"1.2.9.0", "1.2.10.0", -1}, {"1.2.3", "1.2.3.0", 0},
      {"1.2.3.4", "1.2.3.4", 0},   {"1.2.3.4.5", "1.2.3.4", 0}, {"", "", 0},
      {"1.x.0.0", "1.0.0.0", 0},   {"1.2b.0.0", "1.2.0.0", 0},  {"1.3b.0.0", "1.2.0.0", 1},
      {"99999999999999999999.0.0.0", "1.0.0.0", 1},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(c.result, CompareVersion(c.a, c.b)) << c.a << " vs " << c.b;
}

// A forward slash takes precedence: /opt\x/y\z splits at its last slash and the backslashes stay
// in both halves. Backslashes separate only where there is no slash, and a name without either
// gives two empty texts.
TEST(UtilWin, PathTexts) {
  struct Case {
    const char* path;
    const char* file;
    const char* dir;
  } const kCases[] = {
      {"C:\\a\\b\\c.exe", "c.exe", "C:\\a\\b"},
      {"/opt/zarn/zarnclient", "zarnclient", "/opt/zarn"},
      {"/opt\\x/y\\z", "y\\z", "/opt\\x"},
      {"plain", "", ""},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.file, GetExeFileName(c.path)) << c.path;
    EXPECT_EQ(c.dir, GetExeDir(c.path)) << c.path;
  }
  // Without an argument the functions describe the running program, so this name must follow if
  // the test binary is renamed.
  EXPECT_EQ("corvane_browser_unit_tests", GetExeFileName());
  EXPECT_EQ(GetExeDir() + "/" + GetExeFileName(), GetModulePath());
}

// An empty search text matches at every position, so it has to change nothing; a replace loop
// would otherwise keep finding it.
TEST(UtilWin, ReplaceAllAndUnescapePathChars) {
  struct Case {
    const char* text;
    const char* from;
    const char* to;
    const char* result;
  } const kCases[] = {
      {"aaa", "a", "aa", "aaaaaa"},  // scanning goes on after each inserted text
      {"abcabc", "bc", "", "aa"},
      {"abc", "", "x", "abc"},
      {"", "a", "b", ""},
  };
  for (const auto& c : kCases) {
    std::string text = c.text;
    ReplaceAll(&text, c.from, c.to);
    EXPECT_EQ(c.result, text) << c.text;
  }
  // Decoding is case sensitive: %3A, %5C and %2F are turned back, the lower-case forms pass
  // through.
  EXPECT_EQ("C:\\x/y", UnescapePathChars("C%3A%5Cx%2Fy"));
  EXPECT_EQ("a%2fb%3a", UnescapePathChars("a%2fb%3a"));
}

TEST(UtilWin, RandomStringIsEightAlphanumerics) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string text = RandomString();
    ASSERT_EQ(8u, text.size());
    // isalnum is undefined for negative values, hence the cast to unsigned char.
    for (char c : text)
      EXPECT_TRUE(isalnum(static_cast<unsigned char>(c))) << text;
    seen.insert(text);
  }
  // Up to four repeats among the 50 are tolerated; a constant or reseeded generator would leave
  // far fewer distinct texts.
  EXPECT_GT(seen.size(), 45u);
}

TEST(UtilWin, FixedAnswersOfThisPlatform) {
  // The mount list of a machine with a second drive.
  zarn_testing::TempFolder folder;
  // The fifth field is the mount point, and \040 is the octal escape for a space, which has to be
  // decoded.
  platform::os::SetMountInfoFileForTesting(folder.WriteFile(
      "mountinfo",
      "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n40 22 8:17 / /mnt/my\\040logs rw - ext4 /dev/sdb1 rw\n"));
  // A NUL ends each entry, giving 2 + 13 = 15 bytes. The length is passed because a plain literal
  // would stop at its first NUL.
  EXPECT_EQ(std::string("/\0/mnt/my logs\0", 15), GetLogicalDriveString());
  platform::os::SetMountInfoFileForTesting(folder.Path("missing"));
  EXPECT_EQ("", GetLogicalDriveString());
  // An empty path ends the override, so the machine's own list is read and has to contain the
  // root.
  platform::os::SetMountInfoFileForTesting("");
  EXPECT_NE(std::string::npos, GetLogicalDriveString().find(std::string("/\0", 2)));
  EXPECT_EQ(-1, ResetDisplayOrientation());
  EXPECT_EQ(geteuid() == 0, IsRunAsAdministrator());
}

}  // namespace
}  // namespace Corvane

namespace Corvane {
namespace {

TEST(UtilWin, ProcessOperationsOnARealChild) {
  zarn_testing::ScopedChildProcess child;
  platform::os::SpawnOptions options;
  options.argv = {"sleep", "30"};
  ASSERT_EQ(0, child.Start(options));
  EXPECT_TRUE(IsProcessExisted(child.pid()));
  // The child execs after the start returns; wait (bounded) until it has.
  std::string line;
  // 400 rounds of 5 ms bound the wait to about two seconds.
  for (int i = 0; i < 400 && line != "sleep 30"; ++i) {
    line = GetProcessCommandLine(child.pid());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ("sleep 30", line);
  KillProcessById(child.pid());
  EXPECT_FALSE(IsProcessExisted(child.pid()));
  // For kill(2) a pid of 0 means the caller's process group and -1 every process it may signal, so
  // neither may count as a process.
  EXPECT_FALSE(IsProcessExisted(0));
  EXPECT_EQ("", GetProcessCommandLine(-1));
}

// The pause after a kill goes through the clock it is given, so start-up
// tests with many stale processes do not wait half a second for each.
TEST(UtilWin, KillPausesOnTheGivenClock) {
  zarn_testing::ScopedChildProcess child;
  platform::os::SpawnOptions options;
  options.argv = {"sleep", "30"};
  ASSERT_EQ(0, child.Start(options));
  zarn_testing::FakeClock clock;
  KillProcessById(child.pid(), &clock);
  EXPECT_EQ(500, clock.slept_ms());
  int exit_code = 0;
  // The child would sleep 30 seconds, so ending within 10 shows that the kill was real although
  // the pause was not.
  EXPECT_EQ(0, child.Wait(10000, &exit_code));
  KillProcessById(0, &clock);
  EXPECT_EQ(1, clock.sleep_count()) << "no pause without a process";
}

}  // namespace
}  // namespace Corvane

namespace Corvane {
namespace {

TEST(UtilWin, FileVersions) {
  // An empty path gives the zero version, while a file without a record or a missing file gives an
  // empty text.
  EXPECT_EQ("0.0.0.0", GetFileVersion(""));
  EXPECT_EQ("", GetFileVersion(GetModulePath()));  // this test program has no record
  EXPECT_EQ("", GetFileVersion("/nonexistent/zarnclient"));
  EXPECT_EQ("0.0.0.0", GetModuleFileVersion());
  EXPECT_EQ("", LoadWindowClassName());
  // This needs zarnclient built beside the test program.
  EXPECT_EQ(HOST_FILE_VERSION, GetFileVersion(GetExeDir() + "/zarnclient"));
}

}  // namespace
}  // namespace Corvane
