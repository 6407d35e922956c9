// The data reports: the envelope of each record, the minute's cycle records,
// and pausing.
#include <gtest/gtest.h>

#include "plugins/fennick/tests/fennick_fixture.h"
#include "testing/support/wait_until.h"

namespace fennick_test {
namespace {

// Each test gets three made-up public hosts in the app configuration, written in the constructor
// so that the file is there before the test body calls Start().
class ReportsTest : public FennickTest {
 protected:
  ReportsTest() {
    Json::Value extra(Json::objectValue);
    extra["fennick_public_hosts"] = Json::Value(Json::arrayValue);
    for (const char* host : {"a.test", "b.test", "c.test"})
      extra["fennick_public_hosts"].append(host);
    WriteAppJson(extra);
  }
  // The sum over the three hosts moves on with a lookup of any one of them, so the tests can use
  // it to tell that sampling goes on without knowing which host comes next.
  int PublicLookups() {
    return ResolveCount("a.test") + ResolveCount("b.test") + ResolveCount("c.test");
  }
  // Returns a copy, so a list taken once stays fixed while further records arrive; every call
  // reads the recorder anew.
  std::vector<zarn_testing::RecordedReport> Reports() { return host_.reports().reports(); }
  // The count is a floor: records beyond it do not fail the wait, and callers then index only
  // below the count they asked for.
  bool WaitForReports(size_t count) {
    return zarn_testing::WaitUntil([&] { return Reports().size() >= count; },
                                   std::chrono::seconds(20));
  }
};

TEST_F(ReportsTest, MissingUidOrPidIsRefusedAndStartsNothing) {
  Start();
  // In turn: no pid, no uid, text that is not JSON, and a uid of the wrong type. All four get the
  // same code and text.
  for (const char* params :
       {R"({"uid": "u"})", R"({"pid": "p"})", "{", R"({"uid": {}, "pid": "p"})"}) {
    zarn_testing::RecordedAnswer answer = Call("SetDataReportInfo", params);
    EXPECT_FALSE(answer.success);
    EXPECT_EQ(answer.code, 2);
    // The parameters come back unchanged after the prefix, even when they could not be parsed.
    EXPECT_EQ(answer.text,
              std::string("[ToolEngine::OnCallMethod_SetDataReportInfo] params error, params: ") +
                  params);
  }
  // A pause and a later valid call: its record is the only one and the first.
  Call("SetPauseDataReportInfo", "");
  Call("SetDataReportInfo", R"({"uid": "u", "pid": "p"})");
  ASSERT_TRUE(WaitForReports(1));
  // A lid of 1 shows that neither the refused calls nor the pause used up a number.
  EXPECT_EQ(Parse(Reports()[0].json)["lid"].asString(), "1");
}

TEST_F(ReportsTest, EnvelopesNumberTheRecordsOfAMinute) {
  Start();
  zarn_testing::RecordedAnswer answer = Call("SetDataReportInfo", R"({"uid": "u1", "pid": "p1"})");
  EXPECT_TRUE(answer.success);
  EXPECT_EQ(answer.text, "");
  // One common record and the two cycle records make up the three.
  ASSERT_TRUE(WaitForReports(3));
  std::vector<zarn_testing::RecordedReport> reports = Reports();
  struct Expected {
    const char* logstore;
    const char* st;
    const char* lid;
  };
  // The lid runs on across both logstores, 1 to 3 in sending order, while st tells the kinds of
  // record apart.
  const Expected expected[] = {{"online_common_log", "1", "1"},
                               {"online_common_cycle_log", "3", "2"},
                               {"online_common_cycle_log", "4", "3"}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(reports[i].logstore, expected[i].logstore);
    EXPECT_EQ(reports[i].json.back(), '\n');
    Json::Value envelope = Parse(reports[i].json);
    EXPECT_EQ(envelope["st"].asString(), expected[i].st);
    EXPECT_EQ(envelope["lid"].asString(), expected[i].lid);
    EXPECT_EQ(envelope["bl"].asString(), "bl1");
    EXPECT_EQ(envelope["bt"].asString(), "0");
    EXPECT_EQ(envelope["ft"].asString(), "1");
    EXPECT_EQ(envelope["log_ver"].asString(), "1");
    EXPECT_EQ(envelope["uid"].asString(), "u1");
    EXPECT_EQ(envelope["pid"].asString(), "p1");
    EXPECT_EQ(envelope["guid"].asString(), zarn_testing::FakeApiDelegate::kDeviceId);
    // Finding the device id at position 0 is a prefix test: the tid begins with the id and may go
    // on after it.
    EXPECT_EQ(envelope["tid"].asString().rfind(zarn_testing::FakeApiDelegate::kDeviceId, 0), 0u);
    EXPECT_FALSE(envelope["stime"].asString().empty());
  }
  // The lc member is JSON text held in a string, so it takes a second parse to reach its members.
  Json::Value common = Parse(Parse(reports[0].json)["lc"].asString());
  EXPECT_EQ(common["os_type"].asString(), "win");
  // The call gave neither client_id nor is_mix_end, so these are the values used without them;
  // ClientIdAndMixEndFromThePage covers the page's own.
  EXPECT_EQ(common["client_id"].asString(), "client-from-app");
  EXPECT_EQ(common["is_mix_end"].asString(), "0");
  EXPECT_EQ(common["mem_vol"].asString(), "0");
  EXPECT_EQ(common["term_type"].asString(), "1");

  Json::Value perf = Parse(Parse(reports[1].json)["lc"].asString());
  EXPECT_EQ(perf["event_name"].asString(), "device_perf");
  const Json::Value& content = perf["event_content"];
  // The content may be null, and then only the event name is checked.
  if (!content.isNull()) {
    ASSERT_GE(content["ctime"].size(), 1u);
    EXPECT_EQ(content["app_mem_rate"][0].asInt(), -1);
    // The arrays run in parallel: entry i of each belongs to the sample taken at ctime[i].
    EXPECT_EQ(content["app_mem_rate"].size(), content["ctime"].size());
  }
  Json::Value ping = Parse(Parse(reports[2].json)["lc"].asString());
  EXPECT_EQ(ping["event_name"].asString(), "ping_pubnet");
  const Json::Value& samples = ping["event_content"];
  if (!samples.isNull()) {
    const Json::ArrayIndex count = samples["loss"].size();
    EXPECT_EQ(samples["delay"].size(), count);
    EXPECT_EQ(samples["ctime"].size(), count);
    EXPECT_EQ(samples["site_id"].size(), count);
    // Twelve lookups a minute bound the samples one record can carry.
    EXPECT_LE(count, 12u);
    EXPECT_EQ(samples["site_id"][0].asInt(), 1);
  }
}

TEST_F(ReportsTest, ClientIdAndMixEndFromThePage) {
  Start();
  Call("SetDataReportInfo", R"({"uid": "u", "pid": "p", "client_id": "c9", "is_mix_end": "1"})");
  ASSERT_TRUE(WaitForReports(1));
  Json::Value common = Parse(Parse(Reports()[0].json)["lc"].asString());
  EXPECT_EQ(common["client_id"].asString(), "c9");
  EXPECT_EQ(common["is_mix_end"].asString(), "1");
}

TEST_F(ReportsTest, PausedMinutesSendNothingAndUseNoNumber) {
  Start();
  Call("SetDataReportInfo", R"({"uid": "u", "pid": "p"})");
  ASSERT_TRUE(WaitForReports(1));
  Call("SetPauseDataReportInfo", "");
  // Taken after the pause was answered, so this count is also the index of the first record after
  // resuming.
  const size_t sent = Reports().size();
  // Over a minute of samples (twelve lookups of the public host a minute)
  // passes while paused.
  const int lookups = PublicLookups();
  // At twelve lookups a minute, 26 are more than two minutes' worth (24), so at least one whole
  // minute lies inside the pause wherever in a minute it began.
  ASSERT_TRUE(zarn_testing::WaitUntil([&] { return PublicLookups() >= lookups + 26; },
                                      std::chrono::seconds(20)));
  EXPECT_EQ(Reports().size(), sent);
  Call("SetDataReportInfo", R"({"uid": "u", "pid": "p"})");
  ASSERT_TRUE(WaitForReports(sent + 1));
  // The resumed report opens with a common record numbered 1 again; it does not count on from the
  // records sent before the pause.
  Json::Value resumed = Parse(Reports()[sent].json);
  EXPECT_EQ(resumed["st"].asString(), "1");
  EXPECT_EQ(resumed["lid"].asString(), "1");
}

}  // namespace
}  // namespace fennick_test
