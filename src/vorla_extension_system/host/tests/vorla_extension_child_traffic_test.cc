// What a child does to the browser's window thread with real extension
// children: a child that stops reading never holds it and is recovered as a
// crash, as is one whose worker is held inside a call; a child that floods
// the browser is read no faster than the window thread takes its messages;
// a child's handshakes after the first neither take its channel nor cost the
// browser descriptors.
#include <gtest/gtest.h>
#include <json/json.h>
#include <spdlog/spdlog.h>
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/cef/task_runner.h"
#include "src/logging/logging.h"
#include "src/settings/core_settings.h"
#include "src/vorla_extension_system/host/vorla_extension_process_host.h"
#include "src/vorla_extension_system/ipc/child_channel_link.h"
#include "src/vorla_extension_system/ipc/vorla_ipc_channel_host.h"
#include "testing/extension_child/extension_child_fixture.h"
#include "testing/support/temp_folder.h"

namespace vorla_extension {
namespace {

using testing_support::ExtensionChildFixture;
using testing_support::PageMessage;
using testing_support::ParseJson;

// The state letter of |pid| in /proc ('T' stopped); 0 when it is gone.
char ProcessState(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line))
    return 0;
  const size_t close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() ? 0 : line[close + 2];
}

bool WaitForState(pid_t pid, char state, int timeout_ms) {
  for (int waited = 0; waited < timeout_ms; waited += 5) {
    if (ProcessState(pid) == state)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

ipc::VorlaIpcChannelHost* ChannelOf(ExtensionChildFixture& f, const std::string& extension_id) {
  ipc::VorlaIpcChannelHost* channel = nullptr;
  f.harness.RunOnUi([&]() {
    channel = f.manager->GetProcessHostManager()->GetProcessHost(extension_id)->channel_host();
  });
  return channel;
}

// Loads "echo" and "echo3" (another process) and stops the echo child
// inside a call; answers its pid.
pid_t LoadAndStopEcho(ExtensionChildFixture& f) {
  auto& page = f.harness.browser1;
  f.Load(1, "echo", page);
  f.Load(2, "echo3", page);
  EXPECT_EQ(1u, page->AnswersFor(1, 1).size());
  EXPECT_EQ(1u, page->AnswersFor(2, 1).size());
  const pid_t stopped = f.EchoChild();
  f.Call(3, "echo", "StopSelf", "{\"marker\":\"" + f.data.Path("stop_marker") + "\"}", page);
  EXPECT_TRUE(stopped != 0 && WaitForState(stopped, 'T', 10000));
  return stopped;
}

constexpr int kCalls = 40;
constexpr int kFirstCall = 100;

// Far more calls than the kernel keeps for a child that does not read: a
// send on the window thread would wait for room from the tenth on.
void CallTheStoppedChild(ExtensionChildFixture& f) {
  for (int i = 0; i < kCalls; ++i)
    f.Call(kFirstCall + i, "echo", "Echo", "{\"n\":" + std::to_string(i) + "}", f.harness.browser1);
}

// Once a new child runs: every held call answered by it, once, in order,
// and the call that stopped the last child answered too.
void ExpectHeldCallsAnsweredByTheNextChild(ExtensionChildFixture& f, pid_t stopped) {
  auto& page = f.harness.browser1;
  ASSERT_TRUE(page->WaitFor(
      [&](const std::vector<PageMessage>& all) {
        int answered = 0;
        for (const PageMessage& m : all)
          answered += m.request_id >= kFirstCall && m.name != "AddListener";
        return answered >= kCalls;
      },
      60000));
  EXPECT_NE(stopped, f.EchoChild());
  EXPECT_NE('T', ProcessState(stopped));
  std::vector<PageMessage> stop_answer = page->AnswersFor(3, 1);
  ASSERT_EQ(1u, stop_answer.size());
  EXPECT_EQ(0, stop_answer[0].code);
  EXPECT_FALSE(ParseJson(stop_answer[0].text)["stopped"].asBool());
  int expected = 0;
  for (const PageMessage& m : page->Messages()) {
    if (m.request_id < kFirstCall || m.name == "AddListener")
      continue;
    EXPECT_EQ(0, m.code) << m.text;
    EXPECT_EQ(expected++, ParseJson(m.text)["n"].asInt()) << m.text;
  }
  bool recovered = false;
  for (const auto& report : f.Reports())
    recovered |= report.name == "extension_crash_recovery";
  EXPECT_TRUE(recovered);
}

// The window thread goes on while the child is stopped; what waits for the
// child is bounded. Ended by a kill, so that no hung time is raced.
TEST(VorlaExtensionChildTraffic, StoppedChildNeverHoldsTheWindowThread) {
  ExtensionChildFixture::Options options;
  options.watch_period_ms = 100;
  options.hung_after_ms = 600000;  // not within this test
  ExtensionChildFixture f(options);
  auto& page = f.harness.browser1;
  const pid_t stopped = LoadAndStopEcho(f);
  ASSERT_NE(0, stopped);
  CallTheStoppedChild(f);
  // A call to another plug-in is answered while the child is still stopped.
  f.Call(4, "echo3", "Echo", "{\"other\":1}", page);
  ASSERT_EQ(1u, page->AnswersFor(4, 1).size());
  EXPECT_EQ('T', ProcessState(stopped));
  EXPECT_EQ(stopped, f.EchoChild());

  // What waits for the child is bounded in bytes: four calls of a million
  // bytes still fit, the fifth would pass the bound and is answered at once.
  const std::string pad(1000000, 'p');
  for (int i = 0; i < 5; ++i)
    f.Call(50 + i, "echo", "Echo", "{\"pad\":\"" + pad + "\"}", page);
  static_assert(5 * 1000000 > ipc::ChildChannelLink::kMaxQueuedBytes &&
                    4 * 1000100 + 64 * 1024 < ipc::ChildChannelLink::kMaxQueuedBytes,
                "the fifth call is the first past the bound");
  for (int i = 0; i < 4; ++i)
    EXPECT_TRUE(page->AnswersFor(50 + i, 1, 0).empty()) << i;
  std::vector<PageMessage> refused = page->AnswersFor(54, 1, 0);
  ASSERT_EQ(1u, refused.size());
  EXPECT_EQ(VorlaExtensionProcessHost::kChildQueueFull, refused[0].code);
  EXPECT_FALSE(ParseJson(refused[0].text)["echo"].asBool());
  EXPECT_TRUE(ParseJson(refused[0].text)["echo"].isBool());

  kill(stopped, SIGKILL);
  ExpectHeldCallsAnsweredByTheNextChild(f, stopped);
  for (int i = 0; i < 4; ++i) {
    std::vector<PageMessage> big = page->AnswersFor(50 + i, 1);
    ASSERT_EQ(1u, big.size()) << i;
    EXPECT_EQ(0, big[0].code) << i;
  }
  EXPECT_EQ(1u, page->AnswersFor(54, 2, 0).size());
}

// The browser's log of this process, written to a file of the test's own
// for the life of the object; Read ends it.
class BrowserLog {
 public:
  BrowserLog() : previous_(*settings::GetCoreSettings()) {
    settings::CoreSettings core = previous_;
    core.switches.SetSwitch("vorla-log-file", folder_.Path("browser.log"));
    settings::SetCoreSettings(core);
    logging::InitLogging("debug");
  }
  ~BrowserLog() { End(); }
  std::string Read() {
    End();
    std::ifstream file(folder_.Path(logging::MakeLogFileName(logging::kMainFileStem)));
    return std::string(std::istreambuf_iterator<char>(file), {});
  }

 private:
  void End() {
    if (ended_)
      return;
    ended_ = true;
    logging::ShutdownLogging();
    spdlog::drop_all();
    settings::SetCoreSettings(previous_);
  }

  const settings::CoreSettings previous_;
  zarn_testing::TempFolder folder_;
  bool ended_ = false;
};

// A child that leaves what it was sent unread is taken for hung and
// recovered as a crashed one, with its records and its held calls; the log
// says it stopped reading.
TEST(VorlaExtensionChildTraffic, AChildThatStopsReadingIsRecoveredAsACrash) {
  BrowserLog log;
  ExtensionChildFixture::Options options;
  options.watch_period_ms = 100;
  options.hung_after_ms = 500;
  ExtensionChildFixture f(options);
  const pid_t stopped = LoadAndStopEcho(f);
  ASSERT_NE(0, stopped);
  CallTheStoppedChild(f);
  ExpectHeldCallsAnsweredByTheNextChild(f, stopped);
  const std::string text = log.Read();
  EXPECT_NE(std::string::npos, text.find("has stopped reading; recovered as a crash")) << text;
  EXPECT_NE(std::string::npos, text.find("[ChildChannelLink::WatchUnread]")) << text;
  EXPECT_EQ(std::string::npos, text.find("worker hang")) << text;
}

// A child held inside a plug-in call still reads its socket (its own thread
// does), so nothing it is sent lies unread: its worker's silence is what
// makes it hung. It is recovered as a crashed one, with its records, and the
// calls that waited behind the held one are answered by the next child. The
// log names it a worker hang, not a reading stall.
TEST(VorlaExtensionChildTraffic, AChildHeldInsideACallIsRecoveredAsACrash) {
  BrowserLog log;
  ExtensionChildFixture::Options options;
  options.watch_period_ms = 100;
  options.worker_hung_after_ms = 1500;
  ExtensionChildFixture f(options);
  auto& page = f.harness.browser1;
  f.Load(1, "echo", page);
  f.Load(2, "echo3", page);
  ASSERT_EQ(1u, page->AnswersFor(1, 1).size());
  ASSERT_EQ(1u, page->AnswersFor(2, 1).size());
  f.Call(3, "echo", "SaveRecord", "{\"key\":\"k\",\"data\":\"before the hold\"}", page);
  ASSERT_EQ(1u, page->AnswersFor(3, 1).size());
  const pid_t held = f.EchoChild();
  f.Call(4, "echo", "AnswerThenHoldWorker", "{\"held\":1}", page);
  ASSERT_EQ(1u, page->AnswersFor(4, 1).size());
  EXPECT_EQ(0, kill(held, 0));

  constexpr int kHeldCalls = 30;
  for (int i = 0; i < kHeldCalls; ++i)
    f.Call(kFirstCall + i, "echo", "Echo", "{\"n\":" + std::to_string(i) + "}", page);
  // Another plug-in's call is answered while the child is held.
  f.Call(5, "echo3", "Echo", "{\"other\":1}", page);
  ASSERT_EQ(1u, page->AnswersFor(5, 1).size());

  ASSERT_TRUE(page->WaitFor(
      [&](const std::vector<PageMessage>& all) {
        int answered = 0;
        for (const PageMessage& m : all)
          answered += m.request_id >= kFirstCall && m.name != "AddListener";
        return answered >= kHeldCalls;
      },
      30000));
  EXPECT_NE(held, f.EchoChild());
  int expected = 0;
  for (const PageMessage& m : page->Messages()) {
    if (m.request_id < kFirstCall || m.name == "AddListener")
      continue;
    EXPECT_EQ(0, m.code) << m.text;
    EXPECT_EQ(expected++, ParseJson(m.text)["n"].asInt()) << m.text;
  }
  // The held call was answered once, before the hold, and not sent again.
  EXPECT_EQ(1u, page->AnswersFor(4, 2, 0).size());
  f.Call(6, "echo", "SaveRecord", "{\"key\":\"k2\",\"data\":\"after\"}", page);
  std::vector<PageMessage> saved = page->AnswersFor(6, 1);
  ASSERT_EQ(1u, saved.size());
  EXPECT_NE(std::string::npos,
            ParseJson(saved[0].text)["recovered"].asString().find("before the hold"))
      << saved[0].text;
  bool recovered = false;
  for (const auto& report : f.Reports())
    recovered |= report.name == "extension_crash_recovery";
  EXPECT_TRUE(recovered);
  const std::string text = log.Read();
  EXPECT_NE(std::string::npos, text.find("worker hang: its worker did not answer a ping")) << text;
  EXPECT_NE(std::string::npos, text.find("[ChildChannelLink::WatchWorker]")) << text;
  EXPECT_EQ(std::string::npos, text.find("stopped reading")) << text;
}

// Calls that each stay well inside the worker's bound, sent back to back: the
// worker takes each in turn, so the child is busy, not hung, although a ping
// sent behind them (one goes every 2 s) waits for what is left of 5.6 s.
TEST(VorlaExtensionChildTraffic, LongCallsBackToBackAreNoHang) {
  ExtensionChildFixture::Options options;
  options.watch_period_ms = 100;
  options.worker_hung_after_ms = 1500;
  ExtensionChildFixture f(options);
  auto& page = f.harness.browser1;
  f.Load(1, "echo", page);
  ASSERT_EQ(1u, page->AnswersFor(1, 1).size());
  const pid_t child = f.EchoChild();
  constexpr int kLongCalls = 8;
  for (int i = 0; i < kLongCalls; ++i)
    f.Call(kFirstCall + i, "echo", "Block", "{\"ms\":700}", page);
  for (int i = 0; i < kLongCalls; ++i) {
    std::vector<PageMessage> answer = page->AnswersFor(kFirstCall + i, 1);
    ASSERT_EQ(1u, answer.size()) << i;
    EXPECT_EQ(0, answer[0].code) << i;
  }
  f.Call(2, "echo", "Echo", "{\"after\":1}", page);
  ASSERT_EQ(1u, page->AnswersFor(2, 1).size());
  EXPECT_EQ(child, f.EchoChild());
  for (const auto& report : f.Reports())
    EXPECT_NE("extension_crash_recovery", report.name);
}

size_t OpenDescriptors() {
  size_t count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir))
      ++count;
    closedir(dir);
  }
  return count;
}

// The desktop's usual limit of open files for the browser (and so for the
// children it starts) while a test runs.
class ScopedFileLimit {
 public:
  explicit ScopedFileLimit(rlim_t soft) {
    ok_ = getrlimit(RLIMIT_NOFILE, &old_) == 0;
    rlimit lowered = old_;
    lowered.rlim_cur = std::min<rlim_t>(soft, old_.rlim_max);
    ok_ = ok_ && setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  ~ScopedFileLimit() {
    if (ok_)
      setrlimit(RLIMIT_NOFILE, &old_);
  }
  bool ok() const { return ok_; }

 private:
  rlimit old_{};
  bool ok_ = false;
};

// A child that repeats its handshake, from its own queue or from a new queue
// of its process each time, gets no second connection: no socket opened per
// queue, no SYN_ACK (so no FIN back), its channel stays on its first queue,
// and the browser answers its and another plug-in's calls.
TEST(VorlaExtensionChildTraffic, RepeatedHandshakesNeitherTakeTheChannelNorCostTheBrowser) {
  struct Case {
    const char* name;
    bool distinct;
  };
  const Case kCases[] = {{"from 3000 distinct queues", true}, {"from its own queue", false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScopedFileLimit limit(1024);
    ASSERT_TRUE(limit.ok());
    ExtensionChildFixture f;
    auto& page = f.harness.browser1;
    f.Load(1, "echo", page);
    f.Load(2, "echo3", page);
    ASSERT_EQ(1u, page->AnswersFor(1, 1).size());
    ASSERT_EQ(1u, page->AnswersFor(2, 1).size());
    ipc::VorlaIpcChannelHost* channel = ChannelOf(f, "echo");
    ASSERT_NE(nullptr, channel);
    const int64_t first_queue = channel->child_queue_id();
    const pid_t child = f.EchoChild();
    std::atomic<int> fins{0};
    channel->SetWatchFilter([&fins](const ipc::IPCMessage& m) {
      fins += m.message_class == ipc::kMessageClassRequest && m.message_id == ipc::kFin;
      return false;
    });
    const size_t descriptors_before = OpenDescriptors();

    f.Call(3, "echo", "HandshakeFlood",
           std::string("{\"count\":3000,\"open_at_once\":200,\"distinct\":") +
               (c.distinct ? "true" : "false") + "}",
           page);
    std::vector<PageMessage> flood = page->AnswersFor(3, 1, 60000);
    ASSERT_EQ(1u, flood.size());
    EXPECT_EQ(3000, ParseJson(flood[0].text)["sent"].asInt()) << flood[0].text;
    // Answered after every SYN went: the channel's thread has read them all.
    f.Call(4, "echo3", "Echo", "{\"other\":1}", page);
    ASSERT_EQ(1u, page->AnswersFor(4, 1).size());
    f.Call(5, "echo", "Echo", "{\"same\":1}", page);
    std::vector<PageMessage> same = page->AnswersFor(5, 1);
    ASSERT_EQ(1u, same.size());
    EXPECT_EQ(0, same[0].code);

    EXPECT_LT(OpenDescriptors(), descriptors_before + 32);
    EXPECT_EQ(first_queue, channel->child_queue_id());
    EXPECT_EQ(child, f.EchoChild());
    EXPECT_EQ(0, fins.load());
    channel->SetWatchFilter(nullptr);
  }
}

TEST(VorlaExtensionChildTraffic, FloodingChildIsReadNoFasterThanTheWindowThreadTakesIt) {
  ExtensionChildFixture f;
  auto& page = f.harness.browser1;
  f.Load(1, "echo", page);
  f.Load(2, "echo3", page);
  ASSERT_EQ(1u, page->AnswersFor(1, 1).size());
  ASSERT_EQ(1u, page->AnswersFor(2, 1).size());
  f.harness.RunOnUi([&]() { f.manager->AddBrowser(page); });
  ipc::VorlaIpcChannelHost* channel = ChannelOf(f, "echo");
  ASSERT_NE(nullptr, channel);
  constexpr size_t kBound = ipc::VorlaIpcChannelHost::kMaxBytesWaitingForUi;

  // Four threads of the child send events of 8000 bytes, five times the bound
  // in all, while the window thread is held: until the channel stops reading
  // the child, or (without the bound) until twice the bound waits for it.
  constexpr int kThreads = 4;
  constexpr int kCount = 650;
  std::atomic<bool> held_back{false};
  ASSERT_TRUE(platform::cef::PostTask(platform::cef::TID_UI, [&]() {
    f.manager->CallMethod("CallMethod",
                          ExtensionChildFixture::List({5, "echo", "Flood",
                                                       "{\"threads\":" + std::to_string(kThreads) +
                                                           ",\"count\":" + std::to_string(kCount) +
                                                           ",\"size\":8000}"}),
                          page);
    for (int waited = 0; waited < 20000; ++waited) {
      if (channel->TimesReadingHeldBack() > 0 || channel->BytesWaitingForUi() > 2 * kBound)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    held_back = channel->TimesReadingHeldBack() > 0;
  }));
  // Another plug-in's call made while the child floods is answered.
  f.Call(6, "echo3", "Echo", "{\"other\":1}", page);
  EXPECT_TRUE(held_back);
  ASSERT_EQ(1u, page->AnswersFor(6, 1).size());

  // Every event arrives, in each thread's order, and the flood's answer
  // after them.
  ASSERT_EQ(1u, page->AnswersFor(5, 1, 60000).size());
  std::map<int, int> next_index;
  int events = 0;
  for (const PageMessage& m : page->Messages()) {
    // "echo|{"event_name":"flood"}|{"t":..}"
    const size_t data = m.text.find("|{\"t\":");
    if (m.name != "AddListener" || m.text.compare(0, 5, "echo|") != 0 || data == std::string::npos)
      continue;
    const Json::Value event = ParseJson(m.text.substr(data + 1));
    EXPECT_EQ(next_index[event["t"].asInt()]++, event["i"].asInt());
    ++events;
  }
  EXPECT_EQ(kThreads * kCount, events);
  EXPECT_LE(channel->MostBytesWaitingForUi(),
            kBound + sizeof(ipc::IPCMessage) + ipc::kMaxQueueMessageSize);
}

}  // namespace
}  // namespace vorla_extension
