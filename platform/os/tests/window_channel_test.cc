#include "platform/os/window_channel.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/os/process_control.h"
#include "platform/os/process_spawn.h"
#include "platform/os/tests/test_helper_paths.h"
#include "testing/support/child_process_runner.h"
#include "testing/support/temp_folder.h"

namespace platform {
namespace os {
namespace {

class RecordingWindow : public WindowMessageHandler {
 public:
  int OnCopyData(int64_t data_kind, const std::string& bytes) override {
    std::lock_guard<std::mutex> lock(mutex);
    kinds.push_back(data_kind);
    payloads.push_back(bytes);
    if (delay_ms > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    return answer;
  }
  int OnActivate() override { return ++activations; }
  int OnClose() override { return ++closes; }

  std::mutex mutex;
  std::vector<int64_t> kinds;
  std::vector<std::string> payloads;
  int answer = 42;
  int delay_ms = 0;
  std::atomic<int> activations{0};
  std::atomic<int> closes{0};
};

// Every test gets its own runtime folder so that windows of other tests and
// of a running client never answer.
class WindowChannelTest : public ::testing::Test {
 protected:
  zarn_testing::TempFolder runtime_;
  zarn_testing::ScopedEnv env_{"XDG_RUNTIME_DIR", runtime_.path().c_str()};
};

TEST_F(WindowChannelTest, NoticeFromAnotherProcessArrivesByteForByte) {
  RecordingWindow window;
  std::unique_ptr<WindowChannelListener> listener;
  ASSERT_EQ(WindowChannelListener::Start("marovel", "课堂 Classroom", &window, &listener), 0);

  struct Case {
    const char* title;  // empty: found by class alone
    const char* text;
  };
  const Case kCases[] = {{"课堂 Classroom", "{\"isManual\":\"true\"}"}, {"", "by class"}};
  for (const auto& c : kCases) {
    int exit_code = -1;
    ASSERT_EQ(zarn_testing::RunChildProcess(HelperOptions("window-send", {"marovel", c.title, c.text, "42"}),
                                       10000, &exit_code),
              0);
    EXPECT_EQ(exit_code, 0) << c.text;
  }
  std::lock_guard<std::mutex> lock(window.mutex);
  ASSERT_EQ(window.payloads.size(), 2u);
  EXPECT_EQ(window.payloads[0], "{\"isManual\":\"true\"}");
  EXPECT_EQ(window.kinds[0], 7);
}

TEST_F(WindowChannelTest, ExactLengthWithEmbeddedZerosAndCap) {
  RecordingWindow window;
  std::unique_ptr<WindowChannelListener> listener;
  ASSERT_EQ(WindowChannelListener::Start("Prandel", "Prandel", &window, &listener), 0);
  std::string title = "Prandel";
  std::string entry = FindWindowEntry("Prandel", &title);
  ASSERT_FALSE(entry.empty());

  std::string with_zero("a\0b", 3);
  EXPECT_EQ(SendWindowCopyData(entry, -5, with_zero, 2000), 42);
  EXPECT_EQ(SendWindowCopyData(entry, 1, std::string(kMaxWindowMessageBytes, 'x'), 2000), 42);
  EXPECT_EQ(SendWindowCopyData(entry, 1, std::string(kMaxWindowMessageBytes + 1, 'x'), 2000),
            kWindowPayloadTooLarge);
  EXPECT_EQ(SendWindowActivate(entry, 2000), 1);
  EXPECT_EQ(SendWindowClose(entry, 2000), 1);
  std::lock_guard<std::mutex> lock(window.mutex);
  ASSERT_EQ(window.payloads.size(), 2u);
  EXPECT_EQ(window.payloads[0], with_zero);
  EXPECT_EQ(window.kinds[0], -5);
}

TEST_F(WindowChannelTest, ReceiverRefusesAnOversizedAnnouncement) {
  RecordingWindow window;
  std::unique_ptr<WindowChannelListener> listener;
  ASSERT_EQ(WindowChannelListener::Start("marovel", "", &window, &listener), 0);
  // A hand-made request announcing more than the cap, as a hostile sender
  // would: magic, kind 1, data kind, length, reserved.
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, listener->path().c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  struct {
    uint32_t magic = 0x5a574331;
    uint32_t kind = 1;
    int64_t data_kind = 0;
    uint32_t length = 70000;
    uint32_t reserved = 0;
  } header;
  ASSERT_EQ(send(fd, &header, sizeof(header), 0), static_cast<ssize_t>(sizeof(header)));
  int32_t answer = 0;
  ASSERT_EQ(recv(fd, &answer, sizeof(answer), MSG_WAITALL), static_cast<ssize_t>(sizeof(answer)));
  close(fd);
  EXPECT_EQ(answer, kWindowRefused);
  EXPECT_TRUE(window.payloads.empty());
}

TEST_F(WindowChannelTest, MissingSlowAndTakenWindows) {
  std::string title = "none";
  EXPECT_EQ(FindWindowEntry("marovel", &title), "");
  EXPECT_EQ(FindWindowEntry("marovel", nullptr), "");
  EXPECT_EQ(SendWindowCopyData(WindowEntryPath("marovel", "none"), 0, "x", 500), kWindowNotFound);

  RecordingWindow window;
  window.delay_ms = 800;
  std::unique_ptr<WindowChannelListener> listener;
  ASSERT_EQ(WindowChannelListener::Start("marovel", "slow", &window, &listener), 0);
  std::unique_ptr<WindowChannelListener> second;
  EXPECT_EQ(WindowChannelListener::Start("marovel", "slow", &window, &second), EADDRINUSE);
  EXPECT_EQ(SendWindowCopyData(listener->path(), 0, "x", 100), kWindowTimedOut);
}

// Holds every request in its handler until released.
class StuckWindow : public WindowMessageHandler {
 public:
  int OnCopyData(int64_t, const std::string&) override {
    std::unique_lock<std::mutex> lock(mutex_);
    ++entered_;
    changed_.notify_all();
    // Bounded, and only once: a sender that blocks (the fault) is freed in time to fail.
    changed_.wait_for(lock, std::chrono::seconds(10), [this] { return released_; });
    released_ = true;
    return 0;
  }
  int OnActivate() override { return 0; }
  int OnClose() override { return 0; }

  bool WaitUntilEntered() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return entered_ > 0; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int entered_ = 0;
  bool released_ = false;
};

// A window stuck in its handler stops accepting once its listen queue is full; every sender
// must still give up at its own time-out instead of blocking in connect().
TEST_F(WindowChannelTest, SendersToAStuckWindowEndAtTheirTimeOut) {
  StuckWindow window;
  std::unique_ptr<WindowChannelListener> listener;
  ASSERT_EQ(WindowChannelListener::Start("marovel", "stuck", &window, &listener), 0);
  // The first request holds the listener's thread in its handler.
  EXPECT_EQ(SendWindowCopyData(listener->path(), 0, "hold", 100), kWindowTimedOut);
  ASSERT_TRUE(window.WaitUntilEntered());
  // More senders than the queue holds, each bounded by its 200 ms time-out.
  constexpr int kSenders = 40;
  std::vector<std::thread> senders;
  std::atomic<int> timed_out{0};
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kSenders; ++i) {
    senders.emplace_back([&] {
      if (SendWindowCopyData(listener->path(), 0, "x", 200) == kWindowTimedOut)
        ++timed_out;
    });
  }
  for (std::thread& sender : senders)
    sender.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(timed_out.load(), kSenders);
  // A second window of the same name is refused while this one is stuck.
  std::unique_ptr<WindowChannelListener> second;
  EXPECT_EQ(WindowChannelListener::Start("marovel", "stuck", &window, &second), EADDRINUSE);
  window.Release();
  listener->Stop();
}

TEST_F(WindowChannelTest, WindowInAnotherProcessAnswersAndAStaleEntryIsReplaced) {
  std::string ready = runtime_.Path("ready");
  pid_t pid = 0;
  ASSERT_EQ(SpawnProcess(HelperOptions("window-listen", {"marovel", "t", ready}), &pid), 0);
  ASSERT_EQ(WaitForFileContent(ready, 10000), "listening");
  std::string title = "t";
  std::string entry = FindWindowEntry("marovel", &title);
  ASSERT_FALSE(entry.empty());
  EXPECT_EQ(FindWindowEntry("marovel", nullptr), entry);
  EXPECT_EQ(SendWindowCopyData(entry, 0, "12345", 2000), 5);
  EXPECT_EQ(SendWindowActivate(entry, 2000), 11);
  EXPECT_EQ(SendWindowClose(entry, 2000), 0);
  int exit_code = -1;
  EXPECT_EQ(WaitForProcessExit(pid, 10000, &exit_code), 0);
  EXPECT_EQ(exit_code, 0);

  // A window killed outright leaves its entry behind: it counts as no window,
  // and a new window of the same name takes its place.
  std::string ready2 = runtime_.Path("ready2");
  ASSERT_EQ(SpawnProcess(HelperOptions("window-listen", {"marovel", "t", ready2}), &pid), 0);
  ASSERT_EQ(WaitForFileContent(ready2, 10000), "listening");
  ASSERT_EQ(KillProcess(pid), 0);
  WaitForProcessExit(pid, 10000, &exit_code);
  EXPECT_EQ(FindWindowEntry("marovel", &title), "");
  RecordingWindow window;
  std::unique_ptr<WindowChannelListener> listener;
  EXPECT_EQ(WindowChannelListener::Start("marovel", "t", &window, &listener), 0);
  EXPECT_EQ(SendWindowCopyData(listener->path(), 0, "x", 2000), 42);
}

TEST_F(WindowChannelTest, PeersOfAnotherUserAreRefusedAtBothEnds) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to start a process as another user";
  RecordingWindow window;
  std::unique_ptr<WindowChannelListener> listener;
  ASSERT_EQ(WindowChannelListener::Start("marovel", "t", &window, &listener), 0);
  // Open the way to the socket so that only the peer checks stand between
  // the other user and the window.
  ASSERT_EQ(chmod(runtime_.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod((runtime_.path() + "/zarnclient").c_str(), 0755), 0);
  ASSERT_EQ(chmod(listener->path().c_str(), 0666), 0);
  int exit_code = -1;
  ASSERT_EQ(zarn_testing::RunChildProcess(
                HelperOptions("window-send-as-user",
                              {"65534", listener->path(), std::to_string(kWindowRefused)}),
                10000, &exit_code),
            0);
  EXPECT_EQ(exit_code, 0);
  std::lock_guard<std::mutex> lock(window.mutex);
  EXPECT_TRUE(window.payloads.empty());
}

}  // namespace
}  // namespace os
}  // namespace platform
