/*
 * Drives the engine's choice of access address, its window of connect failures and its send limits
 * by direct calls, with a settable clock and a fixed access query in place of real waits and
 * servers. Each failure reported to chooseAnotherAccess is recorded and moves the selection on;
 * enough of them, or the force flag, bring in the other list or a background refresh through the
 * query. That refresh runs on its own thread, so gslbLoopStop has to join it before its count,
 * token or list is read.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <json/json.h>

#include "ZariWrapper.h"
#include "longlink/longlink_kit.h"
#include "quillet_seams.h"
#include "test_access_queries.h"

namespace jw_chat {
namespace {

using testing_support::FixedAccessQuery;
using testing_support::ScopedChatClock;

class AccessSwitching : public ::testing::Test {
 protected:
  void SetUp() override { engine_ = ZariWrapper::GetInstance(); }
  void TearDown() override {
    // Fetches the instance afresh because the table test releases the engine in every round, which
    // leaves engine_ dangling. The empty object drops the acceleration and limit settings of the
    // test before the release.
    ZariWrapper::GetInstance()->parseSdkConfig(Json::Value(Json::objectValue));
    ZariWrapper::ReleaseInstance();
    // The address changes are posted to the kit's thread; they are run here,
    // not during the process's exit after the log is gone.
    base_chat::DefaultKit().Destroy();
  }
  void Configure(const Json::Value& settings) { engine_->parseSdkConfig(settings); }

  // Built before SetUp and destroyed after TearDown, so it covers the engine's whole life in a
  // test. The expectations rely on time standing still between Set and Advance.
  ScopedChatClock clock_;
  ZariWrapper* engine_ = nullptr;
};

// Ports follow the position: {"n1", "n2"} gives n1 with 4000 and n2 with 4001.
std::vector<AccessAddr> Addrs(const std::vector<std::string>& hosts) {
  std::vector<AccessAddr> list;
  for (size_t i = 0; i < hosts.size(); ++i)
    list.push_back({hosts[i], static_cast<int32_t>(4000 + i)});
  return list;
}

TEST_F(AccessSwitching, FailureSequencesPickTheListTheAddressAndTheRefresh) {
  struct Case {
    const char* name;
    bool acceleration;
    std::vector<std::string> normal;
    std::vector<std::string> accelerated;
    std::vector<bool> calls;  // the force flag of each failure
    std::string host;
    bool isTcpAcc;
    int32_t switches;
    int32_t failuresLeft;
    int refreshes;
  };
  // The first failure selects the first address, so n1, n2, n1 follow for three. With acceleration
  // the fourth flips to t1 and clears the failures. Failures five to seven stay on t1, and the
  // eighth flips back, resumes the normal list at n2, sets the switch count to 0 and refreshes.
  // Without a list to flip to, the fourth still counts as a switch, but the four failures remain.
  const Case kCases[] = {
      {"fourth failure flips", true, {"n1", "n2"}, {"t1"}, {0, 0, 0, 0}, "t1", true, 1, 0, 0},
      {"third failure stays", true, {"n1", "n2"}, {"t1"}, {0, 0, 0}, "n1", false, 0, 3, 0},
      {"second switch refreshes", true, {"n1", "n2"}, {"t1"}, {0, 0, 0, 0, 0, 0, 0, 0}, "n2",
       false, 0, 0, 1},
      {"force after one failure", true, {"n1", "n2"}, {"t1"}, {1}, "n1", false, 0, 1, 1},
      {"acceleration off never flips", false, {"n1", "n2"}, {"t1"}, {0, 0, 0, 0}, "n2", false, 1,
       4, 0},
      {"empty accelerated list", true, {"n1"}, {}, {0, 0, 0, 0}, "n1", false, 1, 4, 0},
      {"empty normal list", true, {}, {"t1", "t2"}, {0, 0}, "t2", true, 0, 2, 0},
      {"both lists empty", true, {}, {}, {0}, "", false, 0, 1, 0},
      {"one address only", true, {"n1"}, {}, {0, 0}, "n1", false, 0, 2, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new engine for each case, so failures, switches and refreshes start from zero.
    engine_ = ZariWrapper::GetInstance();
    auto query = std::make_shared<FixedAccessQuery>(0, "", Addrs({"r1"}), "tok");
    engine_->SetAccessQuery(query);
    Json::Value settings(Json::objectValue);
    settings["tcp_acceleration_enable"] = c.acceleration ? 1 : 0;
    Configure(settings);
    engine_->Access().SetLists(Addrs(c.normal), Addrs(c.accelerated));
    for (bool force : c.calls) {
      engine_->chooseAnotherAccess(force);
      clock_.Advance(10);
    }
    EXPECT_EQ(engine_->Access().Host(), c.host);
    bool isTcpAcc = false;
    // No case expects -1, so a value left unwritten would show.
    int32_t switches = -1;
    engine_->Access().GetSelection(isTcpAcc, switches);
    EXPECT_EQ(isTcpAcc, c.isTcpAcc);
    EXPECT_EQ(switches, c.switches);
    EXPECT_EQ(engine_->Access().CountRecentConnectFailures(false), c.failuresLeft);
    // The refresh thread starts inside the switch; joining it settles the count.
    engine_->gslbLoopStop();
    EXPECT_EQ(engine_->GslbRefreshCount(), c.refreshes);
    EXPECT_EQ(query->calls.load(), c.refreshes);
    ZariWrapper::ReleaseInstance();
  }
}

TEST_F(AccessSwitching, ARefreshReplacesTheNormalListAndTheToken) {
  engine_->SetAccessQuery(std::make_shared<FixedAccessQuery>(0, "", Addrs({"r1", "r2"}), "fresh"));
  engine_->Access().SetLists(Addrs({"n1"}), {});
  engine_->chooseAnotherAccess(true);
  engine_->gslbLoopStop();
  EXPECT_EQ(engine_->Access().Token(), "fresh");
  engine_->chooseAnotherAccess(false);
  // The new list is walked from its first address: carrying on from n1's position would have given
  // r2.
  EXPECT_EQ(engine_->Access().Host(), "r1");
}

TEST_F(AccessSwitching, TheFailureWindowKeepsItsEdgeAndDropsTheFuture) {
  struct Case {
    const char* name;
    std::vector<int64_t> agesMs;  // negative: in the future
    int32_t count;
  };
  // Failures are recorded in the listed order, and expired ones are dropped only from the front.
  // In the last case the front entry is 1000 ms old and stays, so the 400000 ms one behind it is
  // still counted.
  const Case kCases[] = {
      {"old ones go", {400000, 400000, 400000, 1000}, 1},
      {"exactly the interval stays", {300000}, 1},
      {"one past the interval goes", {300001}, 0},
      {"a future entry goes", {-10}, 0},
      {"the walk stops at the first that stays", {1000, 400000}, 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const int64_t now = 1800000000000;
    for (int64_t age : c.agesMs) {
      clock_.Set(now - age);
      engine_->Access().RecordConnectFailure();
    }
    clock_.Set(now);
    EXPECT_EQ(engine_->Access().CountRecentConnectFailures(false), c.count);
    // Passing true empties the window. The cases share one engine, so a failure left here would
    // add to the next count.
    EXPECT_EQ(engine_->Access().CountRecentConnectFailures(true), 0);
  }
}

// Builds a table with a single limiter, for priority 2; other priorities have none.
Json::Value LimitSettings(bool enabled, int64_t interval, int64_t count) {
  Json::Value settings(Json::objectValue);
  settings["msg_send_limit_enable"] = enabled ? 1 : 0;
  Json::Value limiter(Json::objectValue);
  limiter["priority"] = 2;
  limiter["interval"] = Json::Int64(interval);
  limiter["count"] = Json::Int64(count);
  settings["msg_send_frequency"].append(limiter);
  return settings;
}

TEST_F(AccessSwitching, TheRateCheckAllowsCountSendsPerInterval) {
  Configure(LimitSettings(true, 1000, 3));
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(engine_->CheckSendFrequency(2)) << i;
  EXPECT_FALSE(engine_->CheckSendFrequency(2));
  for (int i = 0; i < 10; ++i)
    EXPECT_TRUE(engine_->CheckSendFrequency(1)) << "priority without a limiter";
  // Sends exactly one interval old still count; one more millisecond frees them.
  clock_.Advance(1000);
  EXPECT_FALSE(engine_->CheckSendFrequency(2));
  clock_.Advance(1);
  EXPECT_TRUE(engine_->CheckSendFrequency(2));
  // A refused send is not recorded, so the window is still full of the three
  // allowed ones: two more pass after the two older ones leave.
  EXPECT_TRUE(engine_->CheckSendFrequency(2));
  // All three first sends are now 1001 ms old and gone, so three pass before the next refusal.
  EXPECT_TRUE(engine_->CheckSendFrequency(2));
  EXPECT_FALSE(engine_->CheckSendFrequency(2));
  // A rebuild of the table starts the recorded times over.
  Configure(LimitSettings(true, 1000, 3));
  // The clock has not moved since the refusal, so only the cleared times let this one pass.
  EXPECT_TRUE(engine_->CheckSendFrequency(2));
}

TEST_F(AccessSwitching, LimitersWithoutACountOrIntervalOrWithLimitsOffNeverRefuse) {
  struct Case {
    const char* name;
    Json::Value settings;
  };
  const Case kCases[] = {
      {"count 0", LimitSettings(true, 1000, 0)},
      {"interval 0", LimitSettings(true, 0, 3)},
      {"limits off", LimitSettings(false, 1000, 1)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Configure(c.settings);
    // The clock stands still, so a working limit of 1 or 3 would refuse well before 20 sends. A
    // count of 0 means no limit, not no sends.
    for (int i = 0; i < 20; ++i)
      ASSERT_TRUE(engine_->CheckSendFrequency(2)) << i;
  }
}

}  // namespace
}  // namespace jw_chat
