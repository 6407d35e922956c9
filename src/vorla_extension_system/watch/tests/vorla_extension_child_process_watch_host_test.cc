// The watch host and its watchers against real child processes.
#include <errno.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/os/process_spawn.h"
#include "src/vorla_extension_system/ipc/ipc_content_io.h"
#include "src/vorla_extension_system/ipc/ipc_message.h"
#include "src/vorla_extension_system/watch/vorla_extension_child_process_watch_host.h"
#include "testing/support/wait_until.h"

namespace vorla_extension {
namespace {

constexpr int64_t kPeriodMs = 20;

// The watch callback's calls, as they came from the timer threads.
class Reports {
 public:
  void Add(const std::string& watch_id, int watch_state, pid_t child_process) {
    std::lock_guard<std::mutex> guard(lock_);
    reports_.push_back(watch_id + ":" + std::to_string(watch_state));
    pids_.push_back(child_process);
    changed_.notify_all();
  }
  // The process each report was about.
  std::vector<pid_t> Pids() {
    std::lock_guard<std::mutex> guard(lock_);
    return pids_;
  }
  // The reports once there are |count| (waiting at most 10 s).
  std::vector<std::string> WaitFor(size_t count) {
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait_for(guard, std::chrono::seconds(10), [&]() { return reports_.size() >= count; });
    return reports_;
  }
  std::vector<std::string> Now() {
    std::lock_guard<std::mutex> guard(lock_);
    return reports_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> reports_;
  std::vector<pid_t> pids_;
};

// A sleeping child of this process; killed and reaped at the end unless the
// test (or the watcher) already reaped it.
class Sleeper {
 public:
  Sleeper() {
    platform::os::SpawnOptions options;
    options.argv = {"sleep", "60"};
    options.die_with_parent = true;
    EXPECT_EQ(0, platform::os::SpawnProcess(options, &pid_));
  }
  ~Sleeper() {
    if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  void Kill() { kill(pid_, SIGKILL); }
  // True once the child is no longer an unreaped child of ours.
  bool Reaped() const {
    errno = 0;
    return waitpid(pid_, nullptr, WNOHANG) == -1 && errno == ECHILD;
  }

 private:
  pid_t pid_ = -1;
};

ipc::IPCMessage Fin(const std::string& process_type) {
  ipc::content::ContentFIN body;
  body.message_queue_id = 1;
  body.channel_id = 1;
  body.process_type = process_type;
  ipc::IPCMessage message;
  EXPECT_TRUE(ipc::BuildFIN(body, &message));
  return message;
}

class WatchHostTest : public ::testing::Test {
 protected:
  WatchHostTest()
      : host_([this](const std::string& id, int state, pid_t pid) { reports_.Add(id, state, pid); }) {
    host_.set_period_ms(kPeriodMs);
  }

  // Waits until the watcher of |watch_id| has ended three more polls: a report
  // those polls were to make has been made by then.
  void LetItPoll(const std::string& watch_id) {
    const int64_t before = host_.PollCount(watch_id);
    ASSERT_GE(before, 0);
    EXPECT_TRUE(::zarn_testing::WaitUntil([&] { return host_.PollCount(watch_id) >= before + 3; }));
  }

  Reports reports_;
  VorlaExtensionChildProcessWatchHost host_;
};

TEST_F(WatchHostTest, AKilledChildIsReportedOnceAndReaped) {
  Sleeper child;
  host_.Register("vorla_media", child.pid());
  host_.StartWatcher("vorla_media");
  LetItPoll("vorla_media");
  EXPECT_TRUE(reports_.Now().empty());

  child.Kill();
  EXPECT_EQ((std::vector<std::string>{"vorla_media:2"}), reports_.WaitFor(1));
  EXPECT_EQ((std::vector<pid_t>{child.pid()}), reports_.Pids());
  EXPECT_TRUE(child.Reaped());
  LetItPoll("vorla_media");
  EXPECT_EQ(1u, reports_.Now().size());
  // Reported, still registered until the process host unregisters it.
  EXPECT_TRUE(host_.IsRegistered("vorla_media"));
}

TEST_F(WatchHostTest, RegisteredChildIsNotPolledBeforeItsFin) {
  Sleeper child;
  host_.Register("vorla_media", child.pid());
  child.Kill();
  // Not polling, and never polled: nothing can have been reported.
  EXPECT_FALSE(host_.IsPolling("vorla_media"));
  EXPECT_EQ(0, host_.PollCount("vorla_media"));
  EXPECT_TRUE(reports_.Now().empty());

  EXPECT_TRUE(host_.FilterMessage(Fin("vorla_media")));
  EXPECT_EQ((std::vector<std::string>{"vorla_media:2"}), reports_.WaitFor(1));
}

// A child that dies before its FIN is found when its watch polls from launch,
// and the FIN that a live child sends later keeps the one poll.
TEST_F(WatchHostTest, PollingFromLaunchFindsADeathBeforeFinAndFinKeepsOnePoll) {
  Sleeper early;
  host_.Register("vorla_early", early.pid(), /*start_polling=*/true);
  EXPECT_TRUE(host_.IsPolling("vorla_early"));
  early.Kill();
  EXPECT_EQ((std::vector<std::string>{"vorla_early:2"}), reports_.WaitFor(1));

  Sleeper late;
  host_.Register("vorla_late", late.pid(), /*start_polling=*/true);
  EXPECT_TRUE(host_.FilterMessage(Fin("vorla_late")));
  host_.StartWatcher("vorla_late");
  EXPECT_TRUE(host_.IsPolling("vorla_late"));
  late.Kill();
  EXPECT_EQ(2u, reports_.WaitFor(2).size());
  LetItPoll("vorla_early");
  LetItPoll("vorla_late");
  EXPECT_EQ((std::vector<std::string>{"vorla_early:2", "vorla_late:2"}), reports_.Now());
}

TEST_F(WatchHostTest, ANullHandleNeverPolls) {
  for (pid_t handle : {0, -1}) {
    const std::string id = "vorla_null" + std::to_string(handle);
    host_.Register(id, handle, /*start_polling=*/true);
    host_.StartWatcher(id);
    EXPECT_TRUE(host_.IsRegistered(id));
    EXPECT_FALSE(host_.IsPolling(id));
    EXPECT_EQ(0, host_.PollCount(id));
  }
  EXPECT_TRUE(reports_.Now().empty());
}

TEST_F(WatchHostTest, RegisteringAKnownIdKeepsTheFirstWatcherAndCanStartIt) {
  Sleeper first;
  Sleeper second;
  host_.Register("vorla_media", first.pid());
  host_.Register("vorla_media", second.pid(), /*start_polling=*/true);
  EXPECT_TRUE(host_.IsPolling("vorla_media"));
  second.Kill();
  LetItPoll("vorla_media");
  EXPECT_TRUE(reports_.Now().empty());
  first.Kill();
  EXPECT_EQ((std::vector<std::string>{"vorla_media:2"}), reports_.WaitFor(1));
}

TEST_F(WatchHostTest, UnRegisterStopsTheWatcherAndAnswersWhetherOneWasThere) {
  Sleeper child;
  host_.Register("vorla_media", child.pid(), /*start_polling=*/true);
  EXPECT_FALSE(host_.UnRegister("vorla_unknown"));
  EXPECT_TRUE(host_.UnRegister("vorla_media"));
  EXPECT_FALSE(host_.IsRegistered("vorla_media"));
  EXPECT_FALSE(host_.UnRegister("vorla_media"));

  child.Kill();
  // A watcher registered after the kill polls on the same period; once it has
  // polled a few times, the removed one would have found the death too.
  Sleeper witness;
  host_.Register("vorla_witness", witness.pid(), /*start_polling=*/true);
  LetItPoll("vorla_witness");
  EXPECT_TRUE(reports_.Now().empty());
  // A FIN for an id that is no longer registered starts nothing.
  EXPECT_TRUE(host_.FilterMessage(Fin("vorla_media")));
  EXPECT_FALSE(host_.IsPolling("vorla_media"));
}

TEST_F(WatchHostTest, OnlyPongsAndFinsAreConsumed) {
  struct Case {
    const char* name;
    int32_t message_class;
    int32_t message_id;
    bool consumed;
  } const kCases[] = {
      {"pong", ipc::kMessageClassAnswer, 2013, true},
      {"answer", ipc::kMessageClassAnswer, 2009, false},
      {"event", ipc::kMessageClassAnswer, 2010, false},
      {"heartbeat exception", ipc::kMessageClassAnswer, 2014, false},
      {"ping", ipc::kMessageClassRequest, 2012, false},
      {"syn", ipc::kMessageClassRequest, 2001, false},
      {"fin with an unreadable body", ipc::kMessageClassRequest, 2020, true},
      {"unknown class", 7, 2013, false},
  };
  for (const Case& c : kCases) {
    ipc::IPCMessage message;
    message.message_class = c.message_class;
    message.message_id = c.message_id;
    message.payload = "x";
    EXPECT_EQ(c.consumed, host_.FilterMessage(message)) << c.name;
  }
  EXPECT_TRUE(host_.FilterMessage(Fin("vorla_never_registered")));
}

TEST(WatchHostLifetime, DestroyingTheHostStopsEveryWatcher) {
  Reports reports;
  Sleeper child;
  {
    VorlaExtensionChildProcessWatchHost host(
        [&reports](const std::string& id, int state, pid_t pid) { reports.Add(id, state, pid); });
    host.set_period_ms(kPeriodMs);
    host.Register("vorla_a", child.pid(), /*start_polling=*/true);
    host.Register("vorla_b", child.pid(), /*start_polling=*/true);
  }
  child.Kill();
  // A watcher of another host, on the same period, finds the death; once it
  // has polled a few more times, a watcher of the destroyed host that still
  // ran would have found it too.
  Reports witness_reports;
  VorlaExtensionChildProcessWatchHost witness(
      [&witness_reports](const std::string& id, int state, pid_t pid) {
        witness_reports.Add(id, state, pid);
      });
  witness.set_period_ms(kPeriodMs);
  witness.Register("vorla_witness", child.pid(), /*start_polling=*/true);
  EXPECT_EQ((std::vector<std::string>{"vorla_witness:2"}), witness_reports.WaitFor(1));
  const int64_t polls = witness.PollCount("vorla_witness");
  EXPECT_TRUE(
      ::zarn_testing::WaitUntil([&] { return witness.PollCount("vorla_witness") >= polls + 3; }));
  EXPECT_TRUE(reports.Now().empty());
}

}  // namespace
}  // namespace vorla_extension
