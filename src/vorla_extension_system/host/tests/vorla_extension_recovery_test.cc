// Recovery of real extension children: killed in the middle of a call storm,
// before their handshake, through the crash test and the recovery test
// method; the limit of three recoveries per watch id.
#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/process_control.h"
#include "testing/extension_child/extension_child_fixture.h"

namespace vorla_extension {
namespace {

using testing_support::ExtensionChildFixture;
using testing_support::PageMessage;
using testing_support::ReportedEvent;

using testing_support::ParseJson;

std::vector<ReportedEvent> ReportsNamed(ExtensionChildFixture& f, const std::string& name) {
  std::vector<ReportedEvent> named;
  for (const ReportedEvent& r : f.Reports())
    if (r.name == name)
      named.push_back(r);
  return named;
}

// The shared-memory objects |pid| has mapped now.
std::set<std::string> MappedBlocks(pid_t pid) {
  std::set<std::string> names;
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::string line;
  while (std::getline(maps, line)) {
    const size_t at = line.find("/dev/shm/");
    if (at != std::string::npos)
      names.insert(line.substr(at + 9, line.find(' ', at) - at - 9));
  }
  return names;
}

bool Exists(const std::string& shm_name) {
  std::ifstream in("/dev/shm/" + shm_name);
  return in.good();
}

// Waits until the host of |extension_id| runs a child other than
// |old_child|; 0 when none came.
pid_t WaitForNewChild(ExtensionChildFixture& f,
                      pid_t old_child,
                      const std::string& extension_id = "echo") {
  for (int waited = 0; waited < 15000; waited += 20) {
    const pid_t child = f.ChildOf(extension_id);
    if (child != 0 && child != old_child)
      return child;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return 0;
}

bool Has(const std::vector<std::string>& argv, const std::string& argument) {
  return std::find(argv.begin(), argv.end(), argument) != argv.end();
}

ExtensionChildFixture::Options FastWatch() {
  ExtensionChildFixture::Options options;
  options.watch_period_ms = 100;
  return options;
}

TEST(VorlaExtensionRecovery, KilledMidStormEveryCallIsAnsweredOnceAndInOrder) {
  for (unsigned seed : {11u, 23u, 37u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::set<std::string> blocks;
    {
      ExtensionChildFixture f(FastWatch());
      f.Load(1, "echo", f.harness.browser1);
      f.Load(2, "echo2", f.harness.browser1);
      ASSERT_EQ(1u, f.harness.browser1->AnswersFor(2, 1).size());
      const std::string record = "record-" + std::to_string(seed);
      f.Call(3, "echo", "SaveRecord", "{\"key\":\"k\",\"data\":\"" + record + "\"}",
             f.harness.browser1);
      ASSERT_EQ(1u, f.harness.browser1->AnswersFor(3, 1).size());

      constexpr int kCalls = 240;
      constexpr int kFirstRequest = 100;
      std::mt19937 random(seed);
      std::set<int> kill_points;
      while (kill_points.size() < 2)
        kill_points.insert(20 + static_cast<int>(random() % (kCalls - 40)));
      // At the first kill point the next child dies too, a few milliseconds
      // after its launch: around its handshake, so that its SYN may be
      // handled after the cut that follows.
      const int handshake_kill_point = *kill_points.begin();
      const int handshake_delay_ms = static_cast<int>(random() % 30);
      // Every few calls answer through a block, so that blocks are in flight
      // when a child dies.
      const std::string large(12 * 1024, 'x');
      for (int i = 0; i < kCalls; ++i) {
        const std::string params =
            "{\"n\":" + std::to_string(i) + (i % 8 == 0 ? ",\"pad\":\"" + large + "\"" : "") + "}";
        f.Call(kFirstRequest + i, "echo", "Echo", params, f.harness.browser1);
        if (!kill_points.count(i))
          continue;
        const pid_t child = f.EchoChild();
        ASSERT_NE(0, child);
        const std::set<std::string> mapped = MappedBlocks(child);
        blocks.insert(mapped.begin(), mapped.end());
        kill(child, SIGKILL);
        pid_t next = WaitForNewChild(f, child);
        ASSERT_NE(0, next) << "no new child after call " << i;
        if (i == handshake_kill_point) {
          std::this_thread::sleep_for(std::chrono::milliseconds(handshake_delay_ms));
          kill(next, SIGKILL);
          const pid_t killed = next;
          next = WaitForNewChild(f, killed);
          ASSERT_NE(0, next) << "no new child after the handshake kill " << i;
        }
        EXPECT_TRUE(Has(f.ChildArguments(next), "--vorla-recover=true"));
      }

      // Every call answered exactly once, with its own text, and in request
      // order: the unanswered ones were sent again in callback-id order, ahead
      // of the calls made during the recovery.
      ASSERT_TRUE(f.harness.browser1->WaitFor(
          [&](const std::vector<PageMessage>& all) {
            return std::count_if(all.begin(), all.end(), [](const PageMessage& m) {
                     return m.request_id >= kFirstRequest;
                   }) >= kCalls;
          },
          60000));
      std::vector<int> order;
      for (const PageMessage& m : f.harness.browser1->Messages()) {
        if (m.request_id < kFirstRequest)
          continue;
        order.push_back(m.request_id);
        EXPECT_EQ(m.request_id - kFirstRequest, ParseJson(m.text)["n"].asInt()) << m.text;
      }
      std::vector<int> expected(kCalls);
      for (int i = 0; i < kCalls; ++i)
        expected[i] = kFirstRequest + i;
      EXPECT_EQ(expected, order);
      // The loads were answered once: the reloads' answers never reach a page.
      EXPECT_EQ(1u, f.harness.browser1->AnswersFor(1, 1, 0).size());
      EXPECT_EQ(1u, f.harness.browser1->AnswersFor(2, 1, 0).size());

      // The last child got the saved records through its recovery load.
      f.Call(4, "echo", "SaveRecord", "{\"key\":\"k2\",\"data\":\"later\"}", f.harness.browser1);
      std::vector<PageMessage> saved = f.harness.browser1->AnswersFor(4, 1);
      ASSERT_EQ(1u, saved.size());
      EXPECT_NE(std::string::npos, ParseJson(saved[0].text)["recovered"].asString().find(record))
          << saved[0].text;

      const std::vector<ReportedEvent> recoveries = ReportsNamed(f, "extension_crash_recovery");
      ASSERT_EQ(3u, recoveries.size());
      for (const ReportedEvent& r : recoveries) {
        EXPECT_EQ("vorla_echo", r.content["process_type"].asString());
        Json::Value ids(Json::arrayValue);
        ids.append("echo");
        ids.append("echo2");
        EXPECT_EQ(ids, r.content["extension_ids"]);
      }
      std::vector<std::string> start_types;
      for (const ReportedEvent& r : ReportsNamed(f, "process_start"))
        start_types.push_back(r.content["start_type"].asString());
      EXPECT_EQ((std::vector<std::string>{"start", "restart", "restart", "restart"}), start_types);
      EXPECT_EQ(3u, ReportsNamed(f, "extension_heartbaet_timeout").size());
      EXPECT_EQ(0, f.notices);
      EXPECT_EQ(0, f.exit_count);
    }
    // Nothing of the dead children is left once the run is over.
    for (const std::string& name : blocks)
      EXPECT_FALSE(Exists(name)) << name;
  }
}

TEST(VorlaExtensionRecovery, ChildThatDiesBeforeItsHandshakeIsRecovered) {
  ExtensionChildFixture f(FastWatch());
  pid_t first = 0;
  f.harness.RunOnUi([&]() {
    f.manager->LoadExtension("Load", ExtensionChildFixture::List({1, "echo", "1.0.0", false}),
                             f.harness.browser1);
    first = f.manager->GetProcessHostManager()->GetProcessHost("echo")->child_process();
    // The handshake needs this thread, so the child cannot have finished it.
    kill(first, SIGKILL);
  });
  ASSERT_NE(0, first);
  std::vector<PageMessage> load = f.harness.browser1->AnswersFor(1, 1);
  ASSERT_EQ(1u, load.size());
  EXPECT_EQ(0, load[0].code);
  EXPECT_NE(first, f.EchoChild());
}

TEST(VorlaExtensionRecovery, CrashTestRunsTheSameRecovery) {
  ExtensionChildFixture f(FastWatch());
  f.Load(1, "echo", f.harness.browser1);
  ASSERT_EQ(1u, f.harness.browser1->AnswersFor(1, 1).size());
  const pid_t first = f.EchoChild();
  f.harness.RunOnUi([&]() {
    f.manager->ExtensionCrashTest("ExtensionCrashTest", ExtensionChildFixture::List({"echo"}),
                                  f.harness.browser1);
  });
  const pid_t next = WaitForNewChild(f, first);
  ASSERT_NE(0, next);
  f.Call(2, "echo", "Echo", "after", f.harness.browser1);
  ASSERT_EQ(1u, f.harness.browser1->AnswersFor(2, 1).size());
  EXPECT_EQ(1u, ReportsNamed(f, "extension_crash_recovery").size());
}

TEST(VorlaExtensionRecovery, FourthFailureOfAWatchIdNotifiesAndEndsTheBrowser) {
  ExtensionChildFixture f(FastWatch());
  f.Load(1, "echo", f.harness.browser1);
  ASSERT_EQ(1u, f.harness.browser1->AnswersFor(1, 1).size());
  for (int failure = 1; failure <= 3; ++failure) {
    const pid_t child = f.EchoChild();
    kill(child, SIGKILL);
    ASSERT_NE(0, WaitForNewChild(f, child)) << failure;
  }
  EXPECT_EQ(0, f.notices);
  const pid_t last = f.EchoChild();
  kill(last, SIGKILL);
  for (int waited = 0; waited < 15000 && f.exit_count == 0; waited += 20) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    f.harness.FlushUi();
  }
  ASSERT_EQ(1, f.exit_count);
  EXPECT_NE(0, f.last_exit_code);
  EXPECT_EQ(1, f.notices);
  std::vector<ReportedEvent> exits = ReportsNamed(f, "extension_browser_exception_exit");
  ASSERT_EQ(1u, exits.size());
  EXPECT_EQ("vorla_echo", exits[0].content["extension_id"].asString());
  EXPECT_TRUE(exits[0].content["process_watch"].asBool());
}

// A call that ends every child it reaches is not sent to the next child for
// ever: once recoveries have sent it again and their children died of it too,
// it is answered with 1001 and reported, and the recovery goes on with the
// calls that came after it, in their order.
TEST(VorlaExtensionRecovery, APoisonCallIsDroppedFromTheReplayAndTheRestGoesOn) {
  ExtensionChildFixture f(FastWatch());
  f.Load(1, "echo", f.harness.browser1);
  ASSERT_EQ(1u, f.harness.browser1->AnswersFor(1, 1).size());
  f.Call(2, "echo", "Crash", "{}", f.harness.browser1);
  f.Call(3, "echo", "Echo", "{\"after\":1}", f.harness.browser1);
  f.Call(4, "echo", "Echo", "{\"after\":2}", f.harness.browser1);
  std::vector<PageMessage> poison = f.harness.browser1->AnswersFor(2, 1, 30000);
  ASSERT_EQ(1u, poison.size());
  EXPECT_EQ(1001, poison[0].code);
  for (int request : {3, 4}) {
    std::vector<PageMessage> answer = f.harness.browser1->AnswersFor(request, 1, 30000);
    ASSERT_EQ(1u, answer.size()) << request;
    EXPECT_EQ(0, answer[0].code);
    EXPECT_EQ("{\"after\":" + std::to_string(request - 2) + "}", answer[0].text);
  }
  f.Call(5, "echo", "Echo", "{}", f.harness.browser1);
  ASSERT_EQ(1u, f.harness.browser1->AnswersFor(5, 1).size());
  EXPECT_EQ(0, f.exit_count);
  std::vector<ReportedEvent> dropped = ReportsNamed(f, "extension_recovery_call_dropped");
  ASSERT_EQ(1u, dropped.size());
  EXPECT_EQ("echo", dropped[0].content["extension_id"].asString());
  EXPECT_EQ("Crash", dropped[0].content["method"].asString());
  // Its answer came once: the later answers prove no second one follows.
  EXPECT_EQ(1u, f.harness.browser1->AnswersFor(2, 2, 200).size());
}

TEST(VorlaExtensionRecovery, RecoveryTestMethodCountsForItsOwnExtensionOnlyOffline) {
  {
    ExtensionChildFixture f(FastWatch());
    f.Load(1, "echo", f.harness.browser1);
    ASSERT_EQ(1u, f.harness.browser1->AnswersFor(1, 1).size());
    for (int round = 1; round <= 4; ++round) {
      const pid_t child = f.EchoChild();
      f.Call(10 + round, "echo", "testrecover", "{}", f.harness.browser1);
      if (round < 4) {
        ASSERT_NE(0, WaitForNewChild(f, child)) << round;
      }
    }
    // The recovery runs as a task after the call; let the last one run.
    ASSERT_TRUE(f.harness.FlushUi());
    // Every one ran under the extension's own watch id, not the process name.
    std::vector<ReportedEvent> timeouts = ReportsNamed(f, "extension_heartbaet_timeout");
    ASSERT_EQ(4u, timeouts.size());
    EXPECT_EQ("echo", timeouts[0].content["watch_id"].asString());
    EXPECT_FALSE(timeouts[0].content["process_watch"].asBool());
    ASSERT_EQ(1, f.exit_count);
    EXPECT_EQ(1, f.notices);
    EXPECT_EQ(
        "echo",
        ReportsNamed(f, "extension_browser_exception_exit")[0].content["extension_id"].asString());
  }
  {
    ExtensionChildFixture::Options online = FastWatch();
    online.environment = "online";
    ExtensionChildFixture f(online);
    f.Load(1, "echo", f.harness.browser1);
    ASSERT_EQ(1u, f.harness.browser1->AnswersFor(1, 1).size());
    const pid_t child = f.EchoChild();
    // An ordinary method name there: the plug-in answers that it has none.
    f.Call(2, "echo", "testrecover", "{}", f.harness.browser1);
    std::vector<PageMessage> answer = f.harness.browser1->AnswersFor(2, 1);
    ASSERT_EQ(1u, answer.size());
    EXPECT_NE(0, answer[0].code);
    EXPECT_EQ(child, f.EchoChild());
    EXPECT_TRUE(ReportsNamed(f, "extension_heartbaet_timeout").empty());
  }
}

TEST(VorlaExtensionRecovery, TwoProcessHostsKeepTheirOwnCounts) {
  ExtensionChildFixture f(FastWatch());
  f.Load(1, "echo", f.harness.browser1);
  f.Load(2, "echo3", f.harness.browser1);
  ASSERT_EQ(1u, f.harness.browser1->AnswersFor(2, 1).size());
  ASSERT_NE(f.ChildOf("echo"), f.ChildOf("echo3"));
  // Three failures each: six recoveries, none of them the fourth of its host.
  for (int failure = 1; failure <= 3; ++failure) {
    for (const char* id : {"echo", "echo3"}) {
      const pid_t child = f.ChildOf(id);
      kill(child, SIGKILL);
      ASSERT_NE(0, WaitForNewChild(f, child, id)) << id << " " << failure;
    }
  }
  f.Call(3, "echo3", "Echo", "alive", f.harness.browser1);
  ASSERT_EQ(1u, f.harness.browser1->AnswersFor(3, 1).size());
  EXPECT_EQ(0, f.exit_count);
  EXPECT_EQ(0, f.notices);
}

// A watcher's report names the child it watched: one about an earlier child
// that arrives after the next one started leaves the next one alone.
TEST(VorlaExtensionRecovery, ALateReportAboutAnEarlierChildLeavesTheNextAlone) {
  ExtensionChildFixture f(FastWatch());
  f.Load(1, "echo", f.harness.browser1);
  ASSERT_EQ(1u, f.harness.browser1->AnswersFor(1, 1).size());
  const pid_t first = f.EchoChild();
  kill(first, SIGKILL);
  const pid_t next = WaitForNewChild(f, first);
  ASSERT_NE(0, next);
  f.harness.RunOnUi([&]() {
    platform::cef::RefPtr<VorlaExtensionProcessHost> host =
        f.manager->GetProcessHostManager()->GetProcessHost("echo");
    host->OnChildProcessGone("vorla_echo", first);
    host->OnChildProcessGone("echo", first);
  });
  f.Call(2, "echo", "Echo", "alive", f.harness.browser1);
  ASSERT_EQ(1u, f.harness.browser1->AnswersFor(2, 1).size());
  EXPECT_EQ(next, f.EchoChild());
  EXPECT_EQ(1u, ReportsNamed(f, "extension_crash_recovery").size());
}

TEST(VorlaExtensionRecovery, MonitoringByExtensionStillWatchesTheNextChild) {
  ExtensionChildFixture::Options options = FastWatch();
  options.process_config_extra = R"(, "heartbeat_monitor_type": "monitor_extension")";
  ExtensionChildFixture f(options);
  f.Load(1, "echo", f.harness.browser1);
  ASSERT_EQ(1u, f.harness.browser1->AnswersFor(1, 1).size());
  for (int failure = 1; failure <= 2; ++failure) {
    const pid_t child = f.EchoChild();
    kill(child, SIGKILL);
    ASSERT_NE(0, WaitForNewChild(f, child)) << failure;
  }
  f.Call(2, "echo", "Echo", "still", f.harness.browser1);
  EXPECT_EQ(1u, f.harness.browser1->AnswersFor(2, 1).size());
}

}  // namespace
}  // namespace vorla_extension
