/*
 * Checks how a settings answer in JSON turns into a record of values and how the process-wide
 * g_zedaZUVConfig stores and hands out that record. Parsing yields a complete record, with
 * defaults wherever the answer has nothing usable, and Store then replaces the old record as a
 * whole. Tests that only parse need no clean-up; those that call Store put a default record back
 * at the end, because DefaultsAtLoad reads the same global.
 */
#include <json/json.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "ZedaZUVConfig.h"
#include "platform/base/json.h"
#include "quillet_test_support.h"

namespace jw_chat {
namespace {

// A text that does not parse marks the test as failed but lets it go on, since the fatal ASSERT
// macros cannot be used in a function that returns a value.
Json::Value ParseJson(const char* text) {
  Json::Value value;
  EXPECT_TRUE(platform::base::ParseJson(text, &value)) << text;
  return value;
}

TEST(ZedaZUVConfig, DefaultsAtLoad) {
  const ZedaZUVConfigValues v = g_zedaZUVConfig.Snapshot();
  EXPECT_EQ(v.connect_timeout, 10000);
  EXPECT_EQ(v.connect_retry_count, 2);
  EXPECT_TRUE(v.tcp_acceleration_enable);
  EXPECT_EQ(v.m_connSwitch.interval, 300000);
  EXPECT_EQ(v.m_connSwitch.count, 4);
  // Only the product is checked, as it is the total time a send may take: 2 tries of 5000 ms.
  EXPECT_EQ(v.msg_send_retry * v.msg_send_timeout, 10000);
  EXPECT_EQ(v.ping_interval, 8000);
  EXPECT_EQ(v.ping_timeout, 20000);
  EXPECT_EQ(v.msg_pull_time_over, 120000);
  EXPECT_EQ(v.msg_pull_waittime, 500);
  EXPECT_EQ(v.msg_pull_timeout, 5000);
  EXPECT_TRUE(v.drop_timeout_binary_msg);
  EXPECT_TRUE(v.msg_send_frequency.empty());
}

TEST(ZedaZUVConfig, FlagsAreReadOnlyFromIntegers) {
  EXPECT_TRUE(ParseSdkConfigValues(ParseJson(R"({"msg_pull_enable": 1})")).msg_pull_enable);
  // A JSON true is not taken for 1, so the flag stays at its default, false.
  EXPECT_FALSE(ParseSdkConfigValues(ParseJson(R"({"msg_pull_enable": true})")).msg_pull_enable);
  const ZedaZUVConfigValues v = ParseSdkConfigValues(ParseJson(R"({"msg_pull_enable": 1})"));
  EXPECT_EQ(v.ping_interval, 8000);
  EXPECT_EQ(v.connect_timeout, 10000);
}

TEST(ZedaZUVConfig, WrongTypesCountAsMissing) {
  // Nothing is converted: "5000" as a string does not become 5000, and 3.5 is not rounded. The
  // last number is 2^64 - 1, an integer but too large for int64_t, so it too gives way to the
  // default of 2.
  const ZedaZUVConfigValues v = ParseSdkConfigValues(ParseJson(
      R"({"ping_interval": "5000", "ping_timeout": 3.5, "connect_timeout": null,
          "msg_send_frequency": {"priority": 1}, "connect_switch": [1, 2],
          "msg_send_retry": 18446744073709551615})"));
  EXPECT_EQ(v.ping_interval, 8000);
  EXPECT_EQ(v.ping_timeout, 20000);
  EXPECT_EQ(v.connect_timeout, 10000);
  EXPECT_TRUE(v.msg_send_frequency.empty());
  EXPECT_EQ(v.m_connSwitch.count, 4);
  EXPECT_EQ(v.msg_send_retry, 2);
}

// The table is keyed by priority, so the second element replaces 1000/5 with 2000/3. The third has
// no count and is left out, which makes the size 1 and not 2.
TEST(ZedaZUVConfig, DuplicatePriorityKeepsTheLaterElementAndIncompleteOnesAreSkipped) {
  const ZedaZUVConfigValues v = ParseSdkConfigValues(ParseJson(
      R"({"msg_send_frequency": [{"priority": 1, "interval": 1000, "count": 5},
                                 {"priority": 1, "interval": 2000, "count": 3},
                                 {"priority": 2, "interval": 1000}]})"));
  ASSERT_EQ(v.msg_send_frequency.size(), 1u);
  const MsgSendFrequency& entry = v.msg_send_frequency.at(1);
  EXPECT_EQ(entry.interval, 2000);
  EXPECT_EQ(entry.count, 3);
}

// A lying configuration server's send-rate table: priorities past the entry
// bound and counts past the count bound are dropped, with one log line per
// answer, and what the table keeps is what one honest answer keeps.
TEST(ZedaZUVConfig, TheSendRateTableIsBoundedInEntriesAndCounts) {
  testing_support::LogCapture log;
  // Every element gets the largest possible interval. It must not lead to a drop by itself:
  // priority -1 is kept with it.
  auto element = [](int64_t priority, int64_t count) {
    Json::Value item(Json::objectValue);
    item["priority"] = static_cast<Json::Int64>(priority);
    item["interval"] = static_cast<Json::Int64>(INT64_MAX);
    item["count"] = static_cast<Json::Int64>(count);
    return item;
  };
  Json::Value config(Json::objectValue);
  // The index creates the member inside config and table refers to it, so the appends below fill
  // config directly.
  Json::Value& table = config["msg_send_frequency"];
  table = Json::Value(Json::arrayValue);
  table.append(element(-1, kMaxSendRateCount));      // kept: at the count bound
  table.append(element(-2, kMaxSendRateCount + 1));  // dropped
  table.append(element(-3, 5));
  table.append(element(-3, INT64_MAX));  // replaces the earlier -3, and is dropped
  for (int64_t priority = 0; priority < 20000; ++priority)
    table.append(element(priority, 1));
  for (int answer = 1; answer <= 3; ++answer) {
    const ZedaZUVConfigValues v = ParseSdkConfigValues(config);
    ASSERT_EQ(v.msg_send_frequency.size(), kMaxSendRateEntries);
    EXPECT_EQ(v.msg_send_frequency.at(-1).count, kMaxSendRateCount);
    EXPECT_EQ(v.msg_send_frequency.count(-2), 0u);
    EXPECT_EQ(v.msg_send_frequency.count(-3), 0u);
    // The kept keys are -1 and then 0 upwards. If the bound were 10, these would be -1 and 0 to 8,
    // ten in all with 8 as the last, so the dropped -2 and -3 take up no place.
    EXPECT_EQ(v.msg_send_frequency.rbegin()->first,
              static_cast<int64_t>(kMaxSendRateEntries) - 2);
    // The count rises by one with each round, however many elements an answer loses.
    EXPECT_EQ(log.Count("msg_send_frequency: "), answer);
  }
  g_zedaZUVConfig.Store(ParseSdkConfigValues(config));
  EXPECT_EQ(g_zedaZUVConfig.GetMsgSendFrequency().size(), kMaxSendRateEntries);
  g_zedaZUVConfig.Store(ZedaZUVConfigValues());
}

// The two members of connect_switch are read independently, so a missing interval does not discard
// the count that was given.
TEST(ZedaZUVConfig, PartialConnectSwitchKeepsTheOtherDefault) {
  const ZedaZUVConfigValues v =
      ParseSdkConfigValues(ParseJson(R"({"connect_switch": {"count": 2}})"));
  EXPECT_EQ(v.m_connSwitch.count, 2);
  EXPECT_EQ(v.m_connSwitch.interval, 300000);
}

TEST(ZedaZUVConfig, ASecondAnswerRestoresDefaults) {
  g_zedaZUVConfig.Store(ParseSdkConfigValues(ParseJson(R"({"ping_interval": 5000})")));
  EXPECT_EQ(g_zedaZUVConfig.ping_interval, 5000);
  // This answer does not mention ping_interval, which falls from 5000 back to its default instead
  // of surviving from the answer before.
  g_zedaZUVConfig.Store(ParseSdkConfigValues(ParseJson(R"({"ping_timeout": 9000})")));
  EXPECT_EQ(g_zedaZUVConfig.ping_interval, 8000);
  EXPECT_EQ(g_zedaZUVConfig.ping_timeout, 9000);
  g_zedaZUVConfig.Store(ZedaZUVConfigValues());
}

TEST(ZedaZUVConfig, JsonGetInt64) {
  // "u" is INT64_MAX, the largest value that fits; "big" is one more and is refused, not wrapped
  // to a negative number. 1.0 is refused although it is whole, because it is written as a real.
  const Json::Value object = ParseJson(
      R"({"i": -5, "u": 9223372036854775807, "big": 9223372036854775808, "r": 1.0, "s": "1",
          "b": true})");
  struct Case {
    const char* key;
    bool found;
    int64_t value;
  } const kCases[] = {{"i", true, -5},      {"u", true, INT64_MAX}, {"big", false, 0},
                      {"r", false, 0},      {"s", false, 0},        {"b", false, 0},
                      {"missing", false, 0}};
  for (const Case& c : kCases) {
    int64_t out = 0;
    EXPECT_EQ(JsonGetInt64(object, c.key, out), c.found) << c.key;
    if (c.found) {
      EXPECT_EQ(out, c.value) << c.key;
    }
  }
  int64_t out = 0;
  // A bare number has no members. The helper must answer false here, where jsoncpp's own lookup by
  // key would raise an error.
  EXPECT_FALSE(JsonGetInt64(Json::Value(3), "i", out));
}

// Readers on other threads see each field whole while answers replace the
// record; run under TSan this also shows the record is race-free.
TEST(ZedaZUVConfig, ReadersSeeWholeValuesDuringReplacement) {
  ZedaZUVConfigValues a;
  a.ping_interval = 0x0000000100000001;
  a.msg_send_frequency[1] = MsgSendFrequency{1, 2, 3};
  // Both 32-bit halves are 1 in a and 0x7fffffff in b. A half-written value such as
  // 0x000000017fffffff therefore equals neither and is counted as torn.
  ZedaZUVConfigValues b;
  b.ping_interval = 0x7fffffff7fffffff;
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!stop) {
      const int64_t seen = g_zedaZUVConfig.ping_interval;
      // 8000 is the default, which the reader may still see before the first Store.
      if (seen != a.ping_interval && seen != b.ping_interval && seen != 8000)
        ++torn;
      // The result is not used: the point is to read the table while Store replaces it, with one
      // entry in a and none in b.
      g_zedaZUVConfig.GetMsgSendFrequency();
    }
  });
  for (int i = 0; i < 2000; ++i)
    g_zedaZUVConfig.Store(i % 2 ? a : b);
  stop = true;
  // The reader uses a, b, stop and torn by reference, so it has to end before they go out of
  // scope, and before torn is judged.
  reader.join();
  EXPECT_EQ(torn, 0);
  g_zedaZUVConfig.Store(ZedaZUVConfigValues());
}

}  // namespace
}  // namespace jw_chat
