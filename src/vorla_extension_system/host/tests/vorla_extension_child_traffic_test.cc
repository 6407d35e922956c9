// What a child does to the browser's window thread with real extension
// children: a child that stops reading never holds it and is recovered as a
// crash; a child that floods the browser is read no faster than the window
// thread takes its messages.
#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/cef/task_runner.h"
#include "src/vorla_extension_system/host/vorla_extension_process_host.h"
#include "src/vorla_extension_system/ipc/child_channel_link.h"
#include "src/vorla_extension_system/ipc/vorla_ipc_channel_host.h"
#include "testing/extension_child/extension_child_fixture.h"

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

// A child that leaves what it was sent unread is taken for hung and
// recovered as a crashed one, with its records and its held calls.
TEST(VorlaExtensionChildTraffic, AChildThatStopsReadingIsRecoveredAsACrash) {
  ExtensionChildFixture::Options options;
  options.watch_period_ms = 100;
  options.hung_after_ms = 500;
  ExtensionChildFixture f(options);
  const pid_t stopped = LoadAndStopEcho(f);
  ASSERT_NE(0, stopped);
  CallTheStoppedChild(f);
  ExpectHeldCallsAnsweredByTheNextChild(f, stopped);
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
