#include <signal.h>
#include <unistd.h>

#include <stdio.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <future>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/cef/task_runner.h"
#include "platform/cef/task_thread.h"
#include "src/vorla_extension_system/ipc/ipc_content_io.h"
#include "src/vorla_extension_system/ipc/ipc_messager_impl.h"
#include "src/vorla_extension_system/ipc/owned_block_name.h"
#include "src/vorla_extension_system/ipc/vorla_ipc_channel_host.h"
#include "src/vorla_extension_system/watch/vorla_extension_child_process_watch_host.h"
#include "testing/support/child_process_runner.h"

namespace vorla_extension {
namespace ipc {
namespace {

using platform::cef::RefPtr;

std::string ChildPath() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  std::string self(path, n > 0 ? static_cast<size_t>(n) : 0);
  return self.substr(0, self.rfind('/')) + "/ipc_channel_test_child";
}

IPCMessage Call(const std::string& method) {
  content::ContentCallMethod body;
  body.extension_id = "echo";
  body.method = method;
  IPCMessage message;
  BuildCallMethod(body, &message);
  return message;
}

// What the child's echo events say, in arrival order on the UI thread:
// "2006:<method>", "2019:", …
class Inbox {
 public:
  void Add(const IPCMessage& message) {
    content::Msg_BrowserEventNotifyClientHost_OnEvent_Content event;
    std::string text = std::to_string(message.message_id);
    if (ReadBody(message.payload, &event))
      text = event.event_name + ":" + event.event_data;
    std::lock_guard<std::mutex> guard(lock_);
    texts_.push_back(text);
    changed_.notify_all();
  }
  bool WaitFor(size_t count, std::vector<std::string>* texts) {
    std::unique_lock<std::mutex> guard(lock_);
    bool got = changed_.wait_for(guard, std::chrono::seconds(10),
                                 [&]() { return texts_.size() >= count; });
    *texts = texts_;
    return got;
  }
  bool Contains(const std::string& text) {
    std::lock_guard<std::mutex> guard(lock_);
    for (const std::string& t : texts_)
      if (t == text)
        return true;
    return false;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> texts_;
};

class ChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui_ = platform::cef::TaskThread::Create("ui");
    platform::cef::SetThreadTaskRunner(platform::cef::TID_UI, ui_->GetTaskRunner());
    messager_ = IPCMessagerImpl::GetInstance();
    ASSERT_TRUE(messager_->Start(nullptr));
    host_ = new VorlaIpcChannelHost(messager_, "vorla_test",
                                    [this](const IPCMessage& m) { inbox_.Add(m); });
  }
  void TearDown() override {
    host_ = nullptr;
    for (auto& child : children_)
      child->Kill();
    messager_->Stop();
    platform::cef::SetThreadTaskRunner(platform::cef::TID_UI, nullptr);
    ui_->Stop();
  }
  testing::ScopedChildProcess* StartChild(int64_t check_period_ms = 3000) {
    platform::os::SpawnOptions options;
    options.argv = {ChildPath(), std::to_string(host_->own_queue_id()),
                    std::to_string(host_->own_channel_id()), std::to_string(check_period_ms)};
    children_.emplace_back(new testing::ScopedChildProcess);
    EXPECT_EQ(0, children_.back()->Start(options));
    return children_.back().get();
  }

  RefPtr<platform::cef::TaskThread> ui_;
  std::shared_ptr<IPCMessagerImpl> messager_;
  Inbox inbox_;
  RefPtr<VorlaIpcChannelHost> host_;
  std::vector<std::unique_ptr<testing::ScopedChildProcess>> children_;
};

TEST_F(ChannelTest, RequestsBeforeSynArriveBeforeSynAckAndInOrder) {
  EXPECT_TRUE(host_->Send(Call("a")));
  EXPECT_TRUE(host_->Send(Call("b")));
  StartChild();
  std::vector<std::string> texts;
  ASSERT_TRUE(inbox_.WaitFor(3, &texts));
  EXPECT_EQ((std::vector<std::string>{"2006:a", "2006:b", "2019:"}), texts);
  EXPECT_NE(-1, host_->child_queue_id());
}

TEST_F(ChannelTest, QuitFromADestroyedHostEndsTheChildInOrder) {
  testing::ScopedChildProcess* child = StartChild();
  std::vector<std::string> texts;
  ASSERT_TRUE(inbox_.WaitFor(1, &texts));  // connected: SYN_ACK echoed
  host_->Send(Call("first"));
  ASSERT_TRUE(inbox_.WaitFor(2, &texts));
  host_ = nullptr;  // sends exactly one quit
  int exit_code = -1;
  ASSERT_EQ(0, child->Wait(10000, &exit_code));
  EXPECT_EQ(0, exit_code);
}

TEST_F(ChannelTest, ASecondSynConnectsTheNewChild) {
  testing::ScopedChildProcess* first = StartChild();
  std::vector<std::string> texts;
  ASSERT_TRUE(inbox_.WaitFor(1, &texts));
  const int64_t first_queue = host_->child_queue_id();
  first->Kill();
  StartChild();
  ASSERT_TRUE(inbox_.WaitFor(2, &texts));
  EXPECT_NE(first_queue, host_->child_queue_id());
  host_->Send(Call("after"));
  ASSERT_TRUE(inbox_.WaitFor(3, &texts));
  EXPECT_EQ("2006:after", texts[2]);
}

TEST_F(ChannelTest, OtherRequestClassMessagesAndForeignQueuesHaveNoEffect) {
  StartChild();
  std::vector<std::string> texts;
  ASSERT_TRUE(inbox_.WaitFor(1, &texts));

  // A second messager of this process is a foreign queue to the host.
  IPCMessagerImpl foreign;
  std::thread([&foreign]() { ASSERT_TRUE(foreign.Start(nullptr)); }).join();
  foreign.OpenRemoteMessageQueue(host_->own_queue_id());
  content::Msg_BrowserEventNotifyClientHost_OnEvent_Content event;
  event.event_name = "foreign";
  IPCMessage forged;
  BuildOnEvent(event, &forged);
  EXPECT_TRUE(foreign.SendAsyncMessage(foreign.GetMessageQueueId(), 1, host_->own_queue_id(),
                                       host_->own_channel_id(), forged));
  // Its answer comes after the forged event was handled: the host reads one
  // queue in order.
  host_->Send(Call("marker"));
  ASSERT_TRUE(inbox_.WaitFor(2, &texts));
  EXPECT_EQ("2006:marker", texts[1]);

  // Request-class messages the host does not handle, sent by the child
  // itself before its answer.
  host_->Send(Call("requests"));
  ASSERT_TRUE(inbox_.WaitFor(3, &texts));
  EXPECT_EQ("2006:requests", texts[2]);
  host_->Send(Call("last"));
  ASSERT_TRUE(inbox_.WaitFor(4, &texts));
  EXPECT_EQ((std::vector<std::string>{"2019:", "2006:marker", "2006:requests", "2006:last"}),
            texts);
  foreign.Stop();
}

TEST_F(ChannelTest, AGoneWatchStateBecomesAHeartBeatExceptionOthersNothing) {
  host_->OnWatchStateChanged("vorla_test", 1);
  host_->OnWatchStateChanged("vorla_test", 2);
  host_->OnWatchStateChanged("vorla_test", 3);
  // Whatever the three calls posted to the UI thread has run once a later
  // task has.
  std::promise<void> drained;
  platform::cef::PostTask(platform::cef::TID_UI, [&drained]() { drained.set_value(); });
  ASSERT_EQ(std::future_status::ready,
            drained.get_future().wait_for(std::chrono::seconds(10)));
  std::vector<std::string> texts;
  ASSERT_TRUE(inbox_.WaitFor(1, &texts));
  EXPECT_EQ((std::vector<std::string>{"2014"}), texts);
}

// A child that has gone is cut off: what still waited for it is dropped, new
// requests wait, and the next child's SYN connects as the first one did.
TEST_F(ChannelTest, ACutChannelDropsWhatWaitedAndConnectsTheNextChild) {
  EXPECT_TRUE(host_->Send(Call("stale")));
  host_->CutChannel();  // before any child: only the waiting request goes
  testing::ScopedChildProcess* first = StartChild();
  std::vector<std::string> texts;
  ASSERT_TRUE(inbox_.WaitFor(1, &texts));
  EXPECT_EQ((std::vector<std::string>{"2019:"}), texts);
  const int64_t first_queue = host_->child_queue_id();

  first->Kill();
  host_->CutChannel();
  EXPECT_EQ(-1, host_->child_queue_id());
  EXPECT_TRUE(host_->Send(Call("after cut")));
  StartChild();
  ASSERT_TRUE(inbox_.WaitFor(3, &texts));
  EXPECT_EQ((std::vector<std::string>{"2019:", "2006:after cut", "2019:"}), texts);
  EXPECT_NE(first_queue, host_->child_queue_id());
  host_->Send(Call("connected"));
  ASSERT_TRUE(inbox_.WaitFor(4, &texts));
  EXPECT_EQ("2006:connected", texts[3]);
}

// The child's FIN reaches the channel's watch host, which starts polling the
// watcher of the process name; its report comes back as a 2014.
TEST_F(ChannelTest, TheChildsFinStartsItsWatcherWhoseReportBecomesA2014) {
  host_->watch_host()->set_period_ms(20);
  // A stand-in process under the child's process name, so that the test owns
  // the moment it dies.
  platform::os::SpawnOptions options;
  options.argv = {"sleep", "60"};
  options.die_with_parent = true;
  pid_t watched = -1;
  ASSERT_EQ(0, platform::os::SpawnProcess(options, &watched));
  host_->RegisterWatcher("vorla_test", watched, /*start_polling=*/false);
  EXPECT_FALSE(host_->watch_host()->IsPolling("vorla_test"));

  StartChild();
  bool polling = false;
  for (int i = 0; i < 500 && !polling; ++i) {
    polling = host_->watch_host()->IsPolling("vorla_test");
    if (!polling)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(polling);
  kill(watched, SIGKILL);
  std::vector<std::string> texts;
  ASSERT_TRUE(inbox_.WaitFor(2, &texts));
  EXPECT_EQ((std::vector<std::string>{"2019:", "2014"}), texts);

  EXPECT_FALSE(host_->UnRegisterWatcher("vorla_unknown"));
  EXPECT_TRUE(host_->UnRegisterWatcher("vorla_test"));
}

// The stand-in browser spawns its child without the death signal, so only the
// child's own browser watch can end it.
TEST_F(ChannelTest, ABlockOfTheChildIsUnlinkedOnceReadEvenIfTheChildNeverReleasesIt) {
  std::mutex lock;
  std::vector<std::string> block_names;
  host_->SetWatchFilter([&](const IPCMessage& message) {
    if (message.large_size != 0) {
      std::lock_guard<std::mutex> guard(lock);
      block_names.push_back(message.payload);
    }
    return false;
  });
  StartChild();
  host_->Send(Call("freeze"));
  // The child stops right after the answer, so the echo of its SYN_ACK may
  // never come: wait for the answer itself.
  const std::string answer = std::string("2006:freeze") + std::string(20000, 'x');
  bool answered = false;
  for (int waited = 0; waited < 10000 && !(answered = inbox_.Contains(answer)); waited += 10)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(answered);
  std::lock_guard<std::mutex> guard(lock);
  ASSERT_EQ(1u, block_names.size());
  struct stat info;
  EXPECT_NE(0, stat(("/dev/shm/" + block_names[0]).c_str(), &info));
  // Named after the child's queue, so a block it never got to name can still
  // be found once it is gone.
  const std::string owner_prefix = NewOwnedBlockName(host_->child_queue_id()).substr(0, 19);
  EXPECT_EQ(0u, block_names[0].find(owner_prefix)) << block_names[0];
}

TEST(ChannelBrowserWatch, ChildEndsSoonAfterItsBrowserIsKilled) {
  const std::string pid_file = "/tmp/vorla_channel_child_" + std::to_string(getpid());
  remove(pid_file.c_str());
  platform::os::SpawnOptions options;
  options.argv = {ChildPath(), "browser", pid_file};
  testing::ScopedChildProcess browser;
  ASSERT_EQ(0, browser.Start(options));
  pid_t child = 0;
  for (int waited = 0; waited < 10000 && child == 0; waited += 20) {
    std::ifstream(pid_file) >> child;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  remove(pid_file.c_str());
  ASSERT_GT(child, 0);
  browser.Kill();

  // Gone, or a zombie waiting for whoever adopted it.
  auto ended = [child]() {
    std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t paren = text.rfind(')');
    return text.empty() || (paren != std::string::npos && text.compare(paren, 3, ") Z") == 0);
  };
  bool child_ended = false;
  for (int waited = 0; waited < 10000 && !(child_ended = ended()); waited += 20)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (!child_ended)
    kill(child, SIGKILL);
  EXPECT_TRUE(child_ended);
}

}  // namespace
}  // namespace ipc
}  // namespace vorla_extension
