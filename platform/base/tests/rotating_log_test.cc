#include "platform/base/rotating_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/shown_text.h"
#include "platform/base/whole_file.h"
#include "testing/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using platform::base::LogFileBound;
using platform::base::RotatingLogFile;

constexpr LogFileBound kBound{4096, 2, 512};

// Bytes of every file of the log: "app.log", "app.1.log", ...
uintmax_t BytesOfLog(const std::string& folder, size_t* files) {
  uintmax_t bytes = 0;
  *files = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("app", 0) == 0) {
      bytes += entry.file_size();
      ++*files;
    }
  }
  return bytes;
}

std::string Line(int n) {
  return "line " + std::to_string(n) + " " + std::string(60, 'x');
}

TEST(RotatingLog, ALogWrittenFarPastItsBoundKeepsTheBoundAndTheNewestLines) {
  zarn_testing::TempFolder folder;
  const std::string path = folder.Path("app.log");
  // Many turn-overs, and a reopen between cycles as a new run of the program.
  int n = 0;
  for (int cycle = 0; cycle < 20; ++cycle) {
    auto log = RotatingLogFile::Open(path, kBound);
    ASSERT_TRUE(log);
    for (int i = 0; i < 300; ++i)
      ASSERT_TRUE(log->WriteLine(Line(n++)));
  }
  size_t files = 0;
  EXPECT_LE(BytesOfLog(folder.path(), &files), (kBound.rotated_files + 1) * kBound.file_bytes);
  EXPECT_EQ(files, kBound.rotated_files + 1);
  std::string newest;
  ASSERT_TRUE(platform::base::ReadWholeFile(path, &newest));
  EXPECT_NE(newest.find(Line(n - 1) + "\n"), std::string::npos);
  std::string older;
  ASSERT_TRUE(platform::base::ReadWholeFile(folder.Path("app.1.log"), &older));
  EXPECT_FALSE(older.empty());
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// Processes that append to one file (an extension child writes into the
// browser's log) each count only their own lines: the file must still turn
// over at its bound, and no process may write on into a copy another one
// renamed.
TEST(RotatingLog, SeveralProcessesOnOneFileKeepItsBound) {
  zarn_testing::TempFolder folder;
  const std::string path = folder.Path("app.log");
  constexpr int kWriters = 4;
  std::vector<pid_t> writers;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto log = RotatingLogFile::Open(path, kBound);
      bool ok = log != nullptr;
      for (int i = 0; ok && i < 2000; ++i)
        ok = log->WriteLine("w" + std::to_string(w) + " " + Line(i));
      _exit(ok ? 0 : 1);
    }
    writers.push_back(pid);
  }
  for (pid_t pid : writers) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto last = RotatingLogFile::Open(path, kBound);
  ASSERT_TRUE(last);
  ASSERT_TRUE(last->WriteLine("the last line"));
  // Each writer may add one line past the bound before it sees the size.
  const uintmax_t slack = kWriters * (Line(2000).size() + 4);
  for (const char* name : {"app.log", "app.1.log", "app.2.log"}) {
    std::error_code error;
    EXPECT_LE(fs::file_size(folder.Path(name), error), kBound.file_bytes + slack) << name;
  }
  size_t files = 0;
  EXPECT_LE(BytesOfLog(folder.path(), &files),
            (kBound.rotated_files + 1) * (kBound.file_bytes + slack));
  EXPECT_LE(files, kBound.rotated_files + 1);
  std::string newest;
  ASSERT_TRUE(platform::base::ReadWholeFile(path, &newest));
  EXPECT_NE(newest.find("the last line\n"), std::string::npos);
}

// Two writers of one file, as the browser and a busy extension child: the
// quiet one must neither take the file past its bound with lines the busy one
// has already filled it with, nor write on into a copy the busy one renamed.
TEST(RotatingLog, AQuietWriterFollowsTheFileABusyOneTurnedOver) {
  zarn_testing::TempFolder folder;
  const std::string path = folder.Path("app.log");
  auto quiet = RotatingLogFile::Open(path, kBound);
  auto busy = RotatingLogFile::Open(path, kBound);
  ASSERT_TRUE(quiet && busy);
  const uintmax_t slack = Line(0).size() + 8;
  int n = 0;
  for (int cycle = 0; cycle < 30; ++cycle) {
    for (int i = 0; i < 40; ++i)
      ASSERT_TRUE(busy->WriteLine("busy " + Line(n++)));
    for (int i = 0; i < 25; ++i)
      ASSERT_TRUE(quiet->WriteLine("quiet " + Line(n++)));
    std::error_code error;
    ASSERT_LE(fs::file_size(path, error), kBound.file_bytes + slack) << "cycle " << cycle;
    size_t files = 0;
    ASSERT_LE(BytesOfLog(folder.path(), &files),
              (kBound.rotated_files + 1) * (kBound.file_bytes + slack));
  }
  std::string newest;
  ASSERT_TRUE(platform::base::ReadWholeFile(path, &newest));
  EXPECT_NE(newest.find("quiet " + Line(n - 1) + "\n"), std::string::npos);
}

TEST(RotatingLog, ALongLineIsCutAndNamesItsSize) {
  zarn_testing::TempFolder folder;
  auto log = RotatingLogFile::Open(folder.Path("app.log"), kBound, "\r\n");
  ASSERT_TRUE(log);
  const std::string long_line(1 << 20, 'p');
  for (int i = 0; i < 50; ++i)
    ASSERT_TRUE(log->WriteLine(long_line));
  std::string text;
  ASSERT_TRUE(platform::base::ReadWholeFile(folder.Path("app.log"), &text));
  EXPECT_NE(
      text.find(std::string(kBound.line_bytes, 'p') + " ... (1048576 bytes, rest not shown)\r\n"),
      std::string::npos);
  size_t files = 0;
  EXPECT_LE(BytesOfLog(folder.path(), &files), (kBound.rotated_files + 1) * kBound.file_bytes);
}

TEST(RotatingLog, CutKeepsWholeCharactersAndShownTextNamesTheSize) {
  const std::string two_byte = "\xC3\xA9";  // one character of two bytes
  struct Case {
    std::string text;
    size_t max;
    std::string cut;
  } const kCases[] = {
      {"abc", 3, "abc"},
      {"abcd", 3, "abc ... (4 bytes, rest not shown)"},
      {"a" + two_byte + "b", 2, "a ... (4 bytes, rest not shown)"},
      {two_byte + two_byte, 2, two_byte + " ... (4 bytes, rest not shown)"},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(platform::base::ShownHead(c.text, c.max), c.cut) << c.text;
  EXPECT_EQ(platform::base::ShownText("abc", 3), "abc");
  EXPECT_EQ(platform::base::ShownText("abcd", 3), "(4 bytes, not shown)");
  EXPECT_EQ(platform::base::ShownText(std::string(platform::base::kMaxShownPageTextBytes + 1, 'x')),
            "(2049 bytes, not shown)");
}

// A link or another user's file put in the log's place never receives a line.
TEST(RotatingLog, ALinkOrAnotherUsersFileIsNotWritten) {
  zarn_testing::TempFolder folder;
  const std::string victim = folder.WriteFile("victim", "keep");
  const std::string link = folder.Path("app.log");
  ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
  EXPECT_FALSE(RotatingLogFile::Open(link, kBound));
  // A link put in place of the file while it is open is found at the next line.
  const std::string path = folder.Path("other.log");
  auto log = RotatingLogFile::Open(path, kBound);
  ASSERT_TRUE(log);
  ASSERT_TRUE(log->WriteLine("first"));
  ASSERT_EQ(unlink(path.c_str()), 0);
  ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
  EXPECT_FALSE(log->WriteLine("second"));
  std::string kept;
  ASSERT_TRUE(platform::base::ReadWholeFile(victim, &kept));
  EXPECT_EQ(kept, "keep");
  if (geteuid() == 0) {
    const std::string foreign = folder.WriteFile("foreign.log", "");
    ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(RotatingLogFile::Open(foreign, kBound));
  }
}

}  // namespace
