#include "longlink/kit_log.h"

#include <gtest/gtest.h>
#include <time.h>

#include <filesystem>
#include <set>
#include <string>

#include "platform/base/whole_file.h"
#include "testing/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

std::string Today() {
  const time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  char date[16];
  strftime(date, sizeof(date), "%Y%m%d", &local);
  return date;
}

uintmax_t BytesOfFolder(const std::string& folder, std::set<std::string>* names) {
  uintmax_t bytes = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    bytes += entry.file_size();
    names->insert(entry.path().filename().string());
  }
  return bytes;
}

class KitLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_chat::log::EnableConsole(false);
    base_chat::log::SetLevel(base_chat::log::kWarn);
  }
  void TearDown() override {
    base_chat::log::CloseFileLog();
    base_chat::log::EnableConsole(true);
    base_chat::log::SetLevel(base_chat::log::kDebug);
  }
  zarn_testing::TempFolder work_;
};

// A lying server makes the SDK log without end: the chat log turns over and
// what is on disk stays within the file and its two older copies, across
// sessions that open the log again, with the newest line kept.
TEST_F(KitLogTest, TheChatLogTurnsOverUnderItsBound) {
  const std::string folder = work_.Path("ZedaZuvLog");
  const std::string record(8 << 10, 'r');
  int n = 0;
  for (int session = 0; session < 6; ++session) {
    ASSERT_TRUE(base_chat::log::OpenFileLog(folder, "DAZUZA"));
    for (int i = 0; i < 1000; ++i)  // 8 MiB a session
      ZLOG_WARN("record %_ %_", n++, record);
    // A record past the line bound is cut, not written whole.
    ZLOG_WARN("huge %_", std::string(4 << 20, 'h'));
    base_chat::log::CloseFileLog();
  }
  ASSERT_TRUE(base_chat::log::OpenFileLog(folder, "DAZUZA"));
  ZLOG_WARN("the newest line");
  std::set<std::string> names;
  const uintmax_t bytes = BytesOfFolder(folder, &names);
  EXPECT_LE(bytes, 3u * (10u << 20)) << bytes;
  const std::string base = "DAZUZA_" + Today();
  EXPECT_EQ(names, (std::set<std::string>{base + ".log", base + ".1.log", base + ".2.log"}));
  std::string newest;
  ASSERT_TRUE(platform::base::ReadWholeFile(folder + "/" + base + ".log", &newest));
  EXPECT_NE(newest.find("the newest line\n"), std::string::npos);
  std::string older;
  ASSERT_TRUE(platform::base::ReadWholeFile(folder + "/" + base + ".1.log", &older));
  EXPECT_NE(older.find(" bytes, rest not shown)\n"), std::string::npos);
  EXPECT_EQ(older.find(std::string(200 << 10, 'h')), std::string::npos);
}

// One file a day: opening the log removes the days past the week kept, and
// nothing else in the folder.
TEST_F(KitLogTest, OpeningTheLogRemovesDaysPastTheWeekKept) {
  const std::string folder = work_.Path("ZedaZuvLog");
  fs::create_directories(folder);
  std::set<std::string> kept = {"LogError.txt", "FailLog.txt", "DAZUZA_notes.log",
                                "OTHER_20200101.log", "DAZUZA_2020010.log"};
  for (const std::string& name : kept)
    work_.WriteFile("ZedaZuvLog/" + name, "x");
  // Ten earlier days, two with older copies: today and the six newest stay.
  for (int day = 1; day <= 10; ++day) {
    const std::string date = "202001" + std::string(day < 10 ? "0" : "") + std::to_string(day);
    work_.WriteFile("ZedaZuvLog/DAZUZA_" + date + ".log", "x");
    if (day % 5 == 0)
      work_.WriteFile("ZedaZuvLog/DAZUZA_" + date + ".1.log", "x");
    if (day >= 5)
      kept.insert("DAZUZA_" + date + ".log");
    if (day == 5 || day == 10)
      kept.insert("DAZUZA_" + date + ".1.log");
  }
  ASSERT_TRUE(base_chat::log::OpenFileLog(folder, "DAZUZA"));
  kept.insert("DAZUZA_" + Today() + ".log");
  std::set<std::string> names;
  BytesOfFolder(folder, &names);
  EXPECT_EQ(names, kept);
}

}  // namespace
