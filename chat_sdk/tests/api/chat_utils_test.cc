// The chat SDK's shared helpers: the number-from-text reading, the chat clock
// seam and the report recorder.
#include <gtest/gtest.h>
#include <json/json.h>

#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>

#include "ChatUtils.h"
#include "NetworkService.h"
#include "quillet_seams.h"
#include "task/LogHandle.h"
#include "task/LogReport.h"

namespace jw_chat {
namespace {

// Each row pins one rule: leading white space and a single sign are accepted, reading stops at the
// first other character ("123abc" gives 123), and text without leading digits gives 0. Values
// beyond the int64_t range stop at its nearest end, so 9223372036854775808, one past the maximum,
// still gives the maximum.
TEST(TextToInt64, ReadsAsTheBase10Conversion) {
  struct Case {
    const char* text;
    int64_t expected;
  };
  const Case kCases[] = {
      {"", 0},
      {"123", 123},
      {"00123", 123},
      {"-5", -5},
      {"  42", 42},
      {"\t\n 8", 8},
      {"+7", 7},
      {"x7", 0},
      {"123abc", 123},
      {"-", 0},
      {"+-3", 0},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"9223372036854775808", std::numeric_limits<int64_t>::max()},
      {"99999999999999999999", std::numeric_limits<int64_t>::max()},
      {"-99999999999999999999", std::numeric_limits<int64_t>::min()},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(TextToInt64(c.text), c.expected) << '"' << c.text << '"';
}

TEST(ChatClock, FakeClockStandsBehindGetCurrentTimeMsAndWakesWaiters) {
  std::mutex lock;
  std::condition_variable woken;
  int wakes = 0;
  // The callback takes the same lock that guards the wait below, so a wake cannot slip in between
  // the test of wakes and the start of waiting.
  const int64_t waiter = AddChatClockWaiter([&] {
    std::lock_guard<std::mutex> guard(lock);
    ++wakes;
    woken.notify_all();
  });
  {
    testing_support::ScopedChatClock clock(5000);
    EXPECT_EQ(GetCurrentTimeMs(), 5000u);
    // The fake time moves by the amount given, not to it: 5000 + 250 = 5250.
    clock.Advance(250);
    EXPECT_EQ(GetCurrentTimeMs(), 5250u);
    std::unique_lock<std::mutex> guard(lock);
    // Installing and one move: two wakes.
    EXPECT_TRUE(woken.wait_for(guard, std::chrono::seconds(5), [&] { return wakes >= 2; }));
  }
  // The callback refers to locals of this test, so it must be unregistered before they go out of
  // scope.
  RemoveChatClockWaiter(waiter);
  // The system clock is back: far later than the fake start.
  EXPECT_GT(GetCurrentTimeMs(), 1600000000000u);
}

TEST(ReportRecorder, GetsMessagesAndComposedRecordsInOrder) {
  testing_support::ScopedReportRecorder recorder;
  LogHandle& handle = NetworkService::GetInstance()->GetLogHandle();
  handle.PushMsg("{\"first\":1}\n");
  LogReport report;
  report.nickname = "nick";
  Json::Value data(Json::objectValue);
  data["code"] = 605;
  // The composed record sits between two plain messages so that the recorder has to keep one order
  // across both kinds. MakeLogRecord also leaves the composed text in report.body, which is
  // compared below.
  handle.MakeLogRecord(report, data, 621);
  handle.PushMsg("{\"third\":3}\n");
  const auto entries = recorder.Entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].kind, ReportRecorder::Kind::kMessage);
  EXPECT_EQ(entries[0].text, "{\"first\":1}\n");
  EXPECT_EQ(entries[1].kind, ReportRecorder::Kind::kRecord);
  EXPECT_EQ(entries[1].text, report.body);
  EXPECT_NE(entries[1].text.find("\"code\":605"), std::string::npos);
  EXPECT_EQ(entries[2].text, "{\"third\":3}\n");
  EXPECT_EQ(recorder.Matching({"third"}).size(), 1u);
}

}  // namespace
}  // namespace jw_chat
