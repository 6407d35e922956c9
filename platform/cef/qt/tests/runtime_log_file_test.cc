// The runtime log as Qt's message handler, fed as the engine feeds it: the
// engine's own messages and console lines (category "js") whose source is
// what the writing script names itself.
#include "platform/cef/qt/runtime_log_file.h"

#include <gtest/gtest.h>

#include <QLoggingCategory>
#include <QString>

#include <filesystem>
#include <sstream>
#include <string>

#include "testing/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

size_t CountLines(const std::string& text, const std::string& mark) {
  size_t count = 0;
  for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1))
    ++count;
  return count;
}

// What the log passes on goes nowhere: the tests read the file.
void Quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

class RuntimeLogFileTest : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = qInstallMessageHandler(&Quiet); }
  void TearDown() override { qInstallMessageHandler(previous_); }
  QtMessageHandler previous_ = nullptr;
};

void Console(const char* source, const QString& message) {
  QMessageLogger(source, 1, nullptr, "js").critical().noquote() << message;
}

// Each console rate kept up to its bound and one line past it dropped,
// whatever the source claims; a classroom source is told by its origin,
// not by its text.
TEST_F(RuntimeLogFileTest, ConsoleLinesPastEachRateAreDropped) {
  struct Case {
    const char* label;
    const char* source;
    int per_minute;
  } const kCases[] = {
      {"classroom page", "zarn://classroom/js/app.js",
       platform::cef::kClassroomConsoleLinesPerMinute},
      {"frame naming its code as a classroom script", "zarn://classroom/index.html",
       platform::cef::kClassroomConsoleLinesPerMinute},
      {"foreign frame", "https://ads.example/f.js", platform::cef::kOtherConsoleLinesPerMinute},
      {"origin only as a prefix", "zarn://classroomx/a.js",
       platform::cef::kOtherConsoleLinesPerMinute},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    zarn_testing::TempFolder folder;
    const std::string path = folder.Path("runtime.log");
    {
      platform::cef::RuntimeLogFile log(path);
      ASSERT_TRUE(log.is_open());
      for (int i = 0; i <= c.per_minute; ++i)
        Console(c.source, QStringLiteral("RATED %1").arg(i));
      // The engine's own messages are not rated.
      qWarning("ENGINE after the console");
    }
    const std::string text = folder.ReadFile("runtime.log");
    EXPECT_EQ(static_cast<size_t>(c.per_minute), CountLines(text, "RATED "));
    EXPECT_EQ(1u, CountLines(text, "ENGINE after the console"));
  }
}

// Every line is cut at its bound, and the file turns over once past its
// size: the older file replaces the one before, so the folder never holds
// more than the bound twice.
TEST_F(RuntimeLogFileTest, LinesAreCutAndTheFileTurnsOverAtItsBound) {
  zarn_testing::TempFolder folder;
  const std::string path = folder.Path("runtime.log");
  const QString long_line = QString(64 * 1024, QLatin1Char('e'));
  // Three times the file's bound in cut lines.
  const size_t lines =
      3 * platform::cef::kRuntimeLogFileBytes / platform::cef::kRuntimeLogMessageBytes;
  {
    platform::cef::RuntimeLogFile log(path);
    ASSERT_TRUE(log.is_open());
    for (size_t i = 0; i < lines; ++i)
      qWarning().noquote() << long_line;
  }
  size_t total = 0;
  size_t files = 0;
  size_t longest = 0;
  for (const auto& entry : fs::directory_iterator(folder.path())) {
    ++files;
    total += fs::file_size(entry.path());
    std::istringstream text(folder.ReadFile(entry.path().filename().string()));
    for (std::string line; std::getline(text, line);)
      longest = std::max(longest, line.size());
  }
  EXPECT_EQ(2u, files);
  EXPECT_TRUE(fs::exists(folder.Path("runtime.1.log")));
  EXPECT_LE(total, 2 * platform::cef::kRuntimeLogFileBytes);
  // At most the prefix and the note of the cut on top of the message.
  EXPECT_LE(longest, platform::cef::kRuntimeLogMessageBytes + 100);
  // A new run of the browser writes on into the file, past its bound once
  // more, and stays within it.
  {
    platform::cef::RuntimeLogFile log(path);
    ASSERT_TRUE(log.is_open());
    for (size_t i = 0; i < lines / 3 + 10; ++i)
      qWarning().noquote() << long_line;
    qWarning("the newest line");
  }
  total = 0;
  for (const auto& entry : fs::directory_iterator(folder.path()))
    total += fs::file_size(entry.path());
  EXPECT_LE(total, 2 * platform::cef::kRuntimeLogFileBytes);
  EXPECT_NE(folder.ReadFile("runtime.log").find("the newest line\n"), std::string::npos);
  EXPECT_GT(longest, platform::cef::kRuntimeLogMessageBytes);
}

}  // namespace
