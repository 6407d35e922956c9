// The report log's record side: the record text, the bounded queue, the
// message list and the settings it takes.
#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "component/stn_callback.h"
#include "longlink/stn.h"
#include "task/LogHandle.h"
#include "task/LogReport.h"
#include "platform/base/json.h"

namespace jw_chat {
namespace {

std::unique_ptr<LogReport> Take(LogHandle& handle) {
  return std::unique_ptr<LogReport>(handle.TakeRecord());
}

TEST(LogHandle, RecordCarriesTheReportFieldsAsOneSortedLine) {
  base_chat::stn::SetNetworkProbe([] { return true; });
  LogHandle handle;
  LogReport report;
  report.appId = "app";
  report.jwId = "user";
  report.nickname = std::string(80, 'n');
  report.liveId = "live";
  report.agent = "ZedaZuv Windows";
  report.os = "Windows-Unknown";
  report.device = "host";
  report.arch = "x64";
  report.ram = 2048;
  report.cpu = 4;
  report.mem = 50;
  report.localIp = "10.0.0.2";
  report.serverIp = "127.0.0.1";
  report.timeStamp = 1234;
  Json::Value pridata(Json::objectValue);
  pridata["code"] = 604;
  ASSERT_EQ(handle.MakeLogRecord(report, pridata, 621), 0);
  EXPECT_EQ(report.kind, 621);
  ASSERT_FALSE(report.body.empty());
  EXPECT_EQ(report.body.back(), '\n');
  EXPECT_EQ(report.body.find('\n'), report.body.size() - 1);

  Json::Value record;
  ASSERT_TRUE(platform::base::ParseJson(report.body, &record));
  EXPECT_EQ(record["pri"].asInt(), 621);
  EXPECT_EQ(record["serv"].asInt(), 620);
  EXPECT_EQ(record["ver"].asInt(), 1);
  EXPECT_EQ(record["ts"].asInt64(), 1234);
  EXPECT_EQ(record["agent"].asString(), "ZedaZuv Windows (v2.1.9 2021.04.14)");
  EXPECT_EQ(record["net"].asInt(), 5);
  EXPECT_EQ(record["lip"].asString(), "10.0.0.2");
  EXPECT_EQ(record["sip"].asString(), "127.0.0.1");
  EXPECT_EQ(record["tid"].asString().size(), 63u);
  EXPECT_EQ(record["tid"].asString().substr(0, 63), std::string(63, 'n'));
  EXPECT_EQ(record["pridata"]["code"].asInt(), 604);
  EXPECT_EQ(record["pridata"]["liveId"].asString(), "live");
  // Sorted keys: "agent" before "appId" before "arch" … "ver".
  EXPECT_LT(report.body.find("\"agent\""), report.body.find("\"appId\""));
  EXPECT_LT(report.body.find("\"tid\""), report.body.find("\"ts\""));
  EXPECT_LT(report.body.find("\"ts\""), report.body.find("\"ver\""));

  std::unique_ptr<LogReport> queued = Take(handle);
  ASSERT_TRUE(queued);
  EXPECT_EQ(queued->body, report.body);
  EXPECT_FALSE(Take(handle));
}

TEST(LogHandle, NetTypeFollowsTheNetworkProbe) {
  base_chat::stn::SetNetworkProbe([] { return false; });
  EXPECT_EQ(GetNetType(), -1);
  base_chat::stn::SetNetworkProbe([] { return true; });
  EXPECT_EQ(GetNetType(), 5);
}

// A record that is not an object becomes one holding only the live id.
TEST(LogHandle, NonObjectPrivateDataIsReplaced) {
  LogHandle handle;
  LogReport report;
  report.liveId = "live";
  Json::Value pridata("text");
  handle.MakeLogRecord(report, pridata, 620);
  Json::Value record;
  ASSERT_TRUE(platform::base::ParseJson(report.body, &record));
  EXPECT_EQ(record["pridata"].getMemberNames(), std::vector<std::string>{"liveId"});
}

TEST(LogHandle, SettingsFallBackToTheirDefaults) {
  struct Case {
    int64_t bufSize, count, instant;
    int32_t limit, batch, capacity;
  } const kCases[] = {
      {10, 20, 30, 10, 20, 30},
      {0, -1, 0, LogHandle::kDefaultMessageLimit, LogHandle::kDefaultBatchCount,
       LogHandle::kQueueCapacity},
      {-5, 0, 100000, LogHandle::kDefaultMessageLimit, LogHandle::kDefaultBatchCount,
       LogHandle::kQueueCapacity},
      {int64_t{1} << 40, 1, 1, LogHandle::kDefaultMessageLimit, 1, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.bufSize);
    LogHandle handle;
    handle.ApplyConfig(c.bufSize, c.count, c.instant);
    EXPECT_EQ(handle.MessageLimit(), c.limit);
    EXPECT_EQ(handle.BatchCount(), c.batch);
    EXPECT_EQ(handle.QueueCapacity(), c.capacity);
  }
}

// The queue keeps at most about half its soft limit, dropping the oldest
// records, so a report burst never blocks the caller.
TEST(LogHandle, QueueDropsTheOldestRecordsPastItsLimit) {
  LogHandle handle;
  handle.ApplyConfig(0, 0, 4);
  for (int i = 0; i < 10; ++i) {
    LogReport report;
    report.body = std::to_string(i);
    handle.QueueRecord(report);
  }
  std::vector<std::string> kept;
  while (std::unique_ptr<LogReport> report = Take(handle))
    kept.push_back(report->body);
  EXPECT_EQ(kept, (std::vector<std::string>{"7", "8", "9"}));
}

// A record names every long text by its size, whichever field carries it:
// the page's user and live names, and any text of the private data.
TEST(LogHandle, ARecordShowsNoTextPastTheShownBound) {
  LogHandle handle;
  const std::string megabyte(1 << 20, 'm');
  LogReport report;
  report.jwId = megabyte;
  report.liveId = megabyte;
  Json::Value pridata(Json::objectValue);
  pridata["roomId"] = megabyte;
  pridata["messages"].append(Json::Value(megabyte));
  handle.MakeLogRecord(report, pridata, 622);
  EXPECT_LT(report.body.size(), 4096u);
  Json::Value record;
  ASSERT_TRUE(platform::base::ParseJson(report.body, &record));
  const std::string named = "(" + std::to_string(megabyte.size()) + " bytes, not shown)";
  EXPECT_EQ(record["jwId"].asString(), named);
  EXPECT_EQ(record["pridata"]["liveId"].asString(), named);
  EXPECT_EQ(record["pridata"]["roomId"].asString(), named);
  EXPECT_EQ(record["pridata"]["messages"][0].asString(), named);
}

// Records of a megabyte (fifty lines of a peer's long names) fill the queue
// by bytes long before its count: ten rounds of sixty of them leave no more
// than the byte bound queued, the newest kept, and a small record after them
// is still queued. One record past the bound by itself is dropped.
TEST(LogHandle, QueueDropsTheOldestRecordsPastItsBytes) {
  LogHandle handle;
  const std::string megabyte(1 << 20, 'r');
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    for (int i = 0; i < 60; ++i) {
      LogReport report;
      report.body = std::to_string(i) + megabyte;
      handle.QueueRecord(report);
      EXPECT_LE(handle.QueuedRecordBytes(), LogHandle::kMaxQueuedRecordBytes);
    }
    EXPECT_LT(handle.QueuedRecordCount(), LogHandle::kQueueCapacity / 2);
  }
  LogReport small;
  small.body = "small";
  handle.QueueRecord(small);
  LogReport huge;
  huge.body.assign(LogHandle::kMaxQueuedRecordBytes + 1, 'h');
  handle.QueueRecord(huge);
  std::vector<std::string> kept;
  while (std::unique_ptr<LogReport> report = Take(handle))
    kept.push_back(report->body.substr(0, 5));
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(kept.back(), "small");
  EXPECT_EQ(kept.at(kept.size() - 2).substr(0, 2), "59");
  EXPECT_EQ(handle.QueuedRecordBytes(), 0u);
}

TEST(LogHandle, MessagesKeepTheNewestUpToTheLimitAndOne) {
  LogHandle handle;
  handle.ApplyConfig(3, 0, 0);
  for (int i = 0; i < 10; ++i)
    handle.PushMsg("m" + std::to_string(i));
  std::deque<std::string> messages = handle.CopyMessages();
  EXPECT_EQ(messages, (std::deque<std::string>{"m6", "m7", "m8", "m9"}));
}

TEST(ClientMsgId, TwoThreadsNeverShareAnId) {
  constexpr int kEach = 5000;
  std::vector<int64_t> a, b;
  std::thread first([&] {
    for (int i = 0; i < kEach; ++i)
      a.push_back(GenClientMsgId());
  });
  std::thread second([&] {
    for (int i = 0; i < kEach; ++i)
      b.push_back(GenClientMsgId());
  });
  first.join();
  second.join();
  std::set<int64_t> ids(a.begin(), a.end());
  ids.insert(b.begin(), b.end());
  EXPECT_EQ(ids.size(), 2u * kEach);
  EXPECT_GT(*ids.begin(), 0);
}

}  // namespace
}  // namespace jw_chat
