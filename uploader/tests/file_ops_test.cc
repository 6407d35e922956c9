/*
 * Tests the file, path, zip and logging helpers behind an uploader, plus two larger runs through
 * the application and the reporter. Most cases build a small tree in a temporary folder, call one
 * helper, then check both its return value and what is left on disk. Several tests walk a table of
 * rows, where a row holds inputs and the expected result. The logger, the application object, the
 * log service helper and the storage start switch are reached through global calls, so a test that
 * logs sets up the logger for its own folder first.
 */
#include "uploader/report/file_ops.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "src/sls_helper/sls_helper.h"
#include "testing/support/temp_folder.h"
#include "uploader/app/main_application.h"
#include "uploader/common/oss_uploader.h"
#include "uploader/common/upload_md5.h"
#include "uploader/report/reporter.h"
#include "uploader/tests/zip_reader.h"
#include "uploader/util/upload_log.h"

namespace app {
namespace {

namespace fs = std::filesystem;

// The cut is made at ".dmp" in the last path component only. "/d/a.dmp.x" therefore loses
// everything from ".dmp" on, while "/d.dmp/a" keeps its folder name and just gains the new
// extension.
TEST(DravikFiles, DumpPaths) {
  struct Case {
    std::string dump, zip, text;
  } cases[] = {
      {"/d/a.dmp", "/d/a.zip", "/d/a.txt"},
      {"/d/a.dmp.x", "/d/a.zip", "/d/a.txt"},
      {"/d/a", "/d/a.zip", "/d/a.txt"},
      {"/d.dmp/a.dmp", "/d.dmp/a.zip", "/d.dmp/a.txt"},
      {"/d.dmp/a", "/d.dmp/a.zip", "/d.dmp/a.txt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.zip, DumpZipPath(c.dump));
    EXPECT_EQ(c.text, DumpTextPath(c.dump));
  }
}

TEST(DravikFiles, ReadDumpInfo) {
  zarn_testing::TempFolder temp;
  // The value runs from the end of the prefix to the line end, and every trailing carriage return
  // is dropped: "renderer\r\r\n" gives "renderer".
  std::string text = temp.WriteFile(
      "a.txt", "Crash Signature: abc\r\nxx Process Type: renderer\r\r\nVersion: 2.0\nTn: t");
  std::string read_only = temp.WriteFile("ro.txt", "Version: 3.1\n");
  std::string empty = temp.WriteFile("empty.txt", "");
  // The explicit length of 12 keeps the zero bytes, which would otherwise end the literal at its
  // first byte. The expected value "b\0n" shows that a zero byte ends neither the search nor the
  // value.
  std::string binary = temp.WriteFile("bin.txt", std::string("\0\xff\x01Tn: b\0n\r\n", 12));
  // Ten MiB without a line break come before the prefix, so a reader with a fixed line buffer
  // would miss the value.
  std::string long_line =
      temp.WriteFile("long.txt", std::string(10 * 1024 * 1024, 'x') + "Tn: end");
  chmod(read_only.c_str(), 0444);
  struct Case {
    std::string file, prefix, value;
  } cases[] = {
      {text, "Crash Signature: ", "abc"},
      {text, "Process Type: ", "renderer"},  // a prefix in mid-line counts from there
      {text, "Version: ", "2.0"},
      {text, "Tn: ", "t"},  // no line end at the end
      {text, "Missing: ", ""},
      {temp.Path("missing.txt"), "Version: ", ""},
      {read_only, "Version: ", "3.1"},
      {empty, "Tn: ", ""},
      {binary, "Tn: ", std::string("b\0n", 3)},
      {long_line, "Tn: ", "end"},
  };
  // A missing file, an empty file and an absent prefix all give an empty string, so a caller
  // cannot tell them apart from the result.
  for (const Case& c : cases)
    EXPECT_EQ(c.value, ReadDumpInfo(c.file, c.prefix)) << c.prefix;
}

TEST(DravikFiles, CopyDirTreeReportsAFailureInTheMiddle) {
  zarn_testing::TempFolder temp;
  temp.WriteFile("src/a.log", "a");
  temp.WriteFile("src/b.log", "b");
  temp.WriteFile("src/sub/c.log", "c");
  // The destination of b.log is a folder: that copy fails, the others go on.
  fs::create_directories(temp.Path("dst/b.log"));
  EXPECT_FALSE(CopyDirTree(temp.Path("src"), temp.Path("dst")));
  EXPECT_EQ("a", temp.ReadFile("dst/a.log"));
  EXPECT_EQ("c", temp.ReadFile("dst/sub/c.log"));
  // The same source copies cleanly into a destination that does not exist yet, which pins the
  // earlier failure on the blocked b.log.
  EXPECT_TRUE(CopyDirTree(temp.Path("src"), temp.Path("dst2")));
}

TEST(DravikFiles, ZipEntryNamesKeepTheDoubleSlashForm) {
  zarn_testing::TempFolder temp;
  temp.WriteFile("c/top.txt", "t");
  temp.WriteFile("c/logs/a.log", "a");
  temp.WriteFile("c/logs/sub/b.log", "b");
  temp.WriteFile("c/logs/sub/deeper/d.log", "d");
  ASSERT_TRUE(ZipFolder(temp.Path("out.zip"), temp.Path("c")));
  std::vector<std::string> names = ZipEntryNames(temp.Path("out.zip"));
  // Sorting makes the check independent of the order in the archive. A slash sorts before letters,
  // so "logs//sub/" comes ahead of "logs/a.log".
  std::sort(names.begin(), names.end());
  // Names are relative to the zipped folder, which gets no entry itself. Folders have their own
  // entries ending in a slash, and each further level adds another slash: d.log, two folders below
  // logs, becomes "logs//sub//deeper/d.log".
  EXPECT_EQ((std::vector<std::string>{"logs/", "logs//sub/", "logs//sub//deeper/",
                                      "logs//sub//deeper/d.log", "logs//sub/b.log", "logs/a.log",
                                      "top.txt"}),
            names);
  // A listed file that does not exist is left out without failing the call, and the entry carries
  // the bare file name, not its folder.
  ASSERT_TRUE(ZipFiles(temp.Path("pair.zip"), {temp.Path("c/top.txt"), temp.Path("none")}));
  EXPECT_EQ(std::vector<std::string>{"top.txt"}, ZipEntryNames(temp.Path("pair.zip")));
  // A zip that cannot be written (its path is a folder) fails.
  fs::create_directories(temp.Path("taken.zip"));
  EXPECT_FALSE(ZipFolder(temp.Path("taken.zip"), temp.Path("c")));
}

TEST(DravikFiles, DeletionsStayInsideTheDataFolder) {
  zarn_testing::TempFolder temp;
  std::string data = temp.Path("data");
  temp.WriteFile("data/dump/a.dmp", "x");
  temp.WriteFile("data/logs/keep/f.log", "x");
  temp.WriteFile("outside/f.log", "x");
  fs::create_symlink(temp.Path("outside"), temp.Path("data/link"));
  // The rows share one tree and run in order. "through a link" needs the link that the next row
  // removes, and the survivor a.dmp must be checked before the "inside" row deletes it.
  struct Case {
    const char* name;
    std::string target;
    int result;
    std::string survivor;  // relative to temp; must exist afterwards
  } cases[] = {
      {"outside", temp.Path("outside/f.log"), EPERM, "outside/f.log"},
      {"dot-dot", data + "/../outside/f.log", EPERM, "outside/f.log"},
      {"the data folder itself", data + "/", EPERM, "data/dump/a.dmp"},
      {"through a link", data + "/link/f.log", EPERM, "outside/f.log"},
      {"the link itself", data + "/link", 0, "outside/f.log"},
      {"inside", data + "/dump/a.dmp", 0, "data/logs/keep/f.log"},
      {"missing", data + "/dump/none", ENOENT, "data/logs/keep/f.log"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.result, RemoveInsideDataFolder(data, c.target, "test")) << c.name;
    EXPECT_TRUE(fs::exists(temp.Path(c.survivor))) << c.name;
  }
  // symlink_status looks at the link itself; a plain exists would follow it and also report false
  // for a link whose target is gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(data + "/link")));
  EXPECT_FALSE(fs::exists(data + "/dump/a.dmp"));
  // In file-only mode a folder is refused with EISDIR, even though it lies inside the data folder.
  EXPECT_EQ(EISDIR, RemoveInsideDataFolder(data, data + "/logs/keep", "t", RemoveMode::kFileOnly));
}

TEST(DravikLog, LevelsAndLineForm) {
  struct Case {
    std::string name;
    int level;
  } cases[] = {{"trace", 0}, {"DEBUG", 1},    {"info", 2}, {"Warn", 3},
               {"error", 4}, {"critical", 5}, {"other", 1}};
  for (const Case& c : cases)
    EXPECT_EQ(c.level, ParseLogLevel(c.name)) << c.name;

  zarn_testing::TempFolder temp;
  // A line written before the logger is set up is dropped, not kept for later.
  LogWrite(1, "before set-up");
  ASSERT_TRUE(InitUploadLogger(temp.Path("upload_log"), "zarn_upload.log", "debug"));
  LogWrite(1, "hello");
  // LogWrite takes its own level numbers, not those of ParseLogLevel: 1 is written as "info" here,
  // although "info" parses to 2. Levels 5 and -1 write nothing.
  LogWrite(5, "never");
  LogWrite(-1, "never");
  std::string text = temp.ReadFile("upload_log/zarn_upload.log");
  EXPECT_EQ(std::string::npos, text.find("before set-up"));
  EXPECT_EQ(std::string::npos, text.find("never"));
  ASSERT_GT(text.size(), 30u);
  EXPECT_EQ('[', text[0]);
  EXPECT_NE(std::string::npos, text.find("] [" + std::to_string(getpid()) + "] [info] hello\r\n"));
  // A folder that cannot be made leaves the run without a log.
  temp.WriteFile("file", "x");
  EXPECT_FALSE(InitUploadLogger(temp.Path("file/upload_log"), "zarn_upload.log", "debug"));
}

// Runs that log far past the bound (a server's answers nobody bounded among
// the lines) keep the log and its eight older copies, each within the bound.
TEST(DravikLog, RunsThatLogFarPastTheBoundKeepIt) {
  zarn_testing::TempFolder temp;
  const std::string line(32 << 10, 'l');
  // Each run writes 150 lines of 32 KiB, about 4.9 million bytes, and then a single 6 MiB line
  // that exceeds the bound alone. Twelve runs outnumber the eight older copies, so the oldest ones
  // have to go.
  for (int run = 0; run < 12; ++run) {
    ASSERT_TRUE(InitUploadLogger(temp.Path("upload_log"), "zarn_upload.log", "debug"));
    for (int i = 0; i < 150; ++i)
      LogWrite(1, "run " + std::to_string(run) + " " + line);
    LogWrite(3, "answer " + std::string(6 << 20, 'a'));
  }
  LogWrite(1, "the newest line");
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(temp.Path("upload_log"))) {
    ++files;
    // The limit is 5 MiB plus 64 KiB of slack, 5308416 bytes per file.
    EXPECT_LE(entry.file_size(), 5242880u + (64u << 10)) << entry.path();
  }
  EXPECT_EQ(files, 9u);
  EXPECT_NE(temp.ReadFile("upload_log/zarn_upload.log").find("the newest line\r\n"),
            std::string::npos);
}

TEST(DravikStart, StorageThatCannotStartEndsTheRunWithOne) {
  zarn_testing::TempFolder temp;
  MainApplication* application = MainApplication::GetInstance();
  ASSERT_TRUE(application->ParseCommandLine({"Dravik", "--type=log", "--path=" + temp.path()}));
  // The switch is static and outlives this test, so it is reset below. Run is checked with EXPECT,
  // not ASSERT, so that a mismatch still reaches the reset.
  upload::OssUploader::SetStartFailsForTesting(true);
  EXPECT_EQ(1, application->Run());
  upload::OssUploader::SetStartFailsForTesting(false);
  // Nothing was collected or zipped.
  EXPECT_TRUE(fs::is_empty(temp.path()));
}

// A zip whose bytes cannot be read whole (as a /proc file, whose size is 0,
// reads) gives 1007; the logs stay, and the zip does not outlive the pass.
TEST(DravikLogRun, AZipThatCannotBeReadWholeGives1007) {
  zarn_testing::TempFolder temp;
  const std::string data = temp.Path("data");
  temp.WriteFile("data/logs/client.log", "client log");
  ASSERT_TRUE(InitUploadLogger(data + "/upload_log", "zarn_upload.log", "debug"));
  // A plain-http log service is refused before any producer starts: nothing leaves.
  sls_helper::SLSHelper::GetInstance()->SetEndpoint("http://127.0.0.1:9/");
  upload::UploadConfig config;
  config.type = "log";
  config.path = data;
  config.logs = data + "/logs";
  ReporterSettings settings;
  // Replaces the checksum step with one that reads a /proc file, so the pass fails at that point
  // while the real zip is intact.
  settings.file_md5 = [](const std::string&, bool* read_error) {
    return upload::FileMd5("/proc/self/status", read_error);
  };
  Reporter reporter(config, settings);
  // Storage has to start before the upload pass; ASSERT stops the test here if it does not.
  ASSERT_TRUE(reporter.StartStorage());
  reporter.UploadLogFiles();
  std::string log = temp.ReadFile("data/upload_log/zarn_upload.log");
  EXPECT_NE(std::string::npos, log.find(" error_code=1007")) << log;
  EXPECT_TRUE(fs::exists(data + "/logs/client.log"));
  EXPECT_FALSE(fs::exists(data + "/tmp_log"));
  for (const auto& entry : fs::directory_iterator(data))
    EXPECT_EQ(std::string::npos, entry.path().string().find(".zip")) << entry.path();
}

}  // namespace
}  // namespace app
