#include <signal.h>
#include <unistd.h>

#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <condition_variable>
#include <functional>
#include <future>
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
#include "src/vorla_extension_system/ipc/shared_memory.h"
#include "src/vorla_extension_system/ipc/vorla_ipc_channel_host.h"
#include "src/vorla_extension_system/watch/vorla_extension_child_process_watch_host.h"
#include "testing/support/child_process_runner.h"
#include "testing/support/wait_until.h"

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
    if (message.block)
      ++with_block;
    if (ReadBody(message.payload, &event))
      text = event.event_name + ":" + event.event_data;
    AddText(text);
  }
  void AddText(const std::string& text) {
    std::lock_guard<std::mutex> guard(lock_);
    if (ignore_release_echoes && text == "2017:")
      return;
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

  // The echoes of the releases of the child's own large answers.
  std::atomic<bool> ignore_release_echoes{false};
  // Messages that reached the handler with a block's descriptor.
  std::atomic<int> with_block{0};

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
    host_->SetWatchReportHandler([this](const std::string& watch_id, pid_t child) {
      inbox_.AddText("gone:" + watch_id + ":" + std::to_string(child));
    });
  }
  void TearDown() override {
    host_ = nullptr;
    for (auto& child : children_)
      child->Kill();
    messager_->Stop();
    platform::cef::SetThreadTaskRunner(platform::cef::TID_UI, nullptr);
    ui_->Stop();
  }
  // Started and accepted, as the process host does with the child it launched.
  zarn_testing::ScopedChildProcess* StartChild(int64_t check_period_ms = 3000,
                                               bool accept = true,
                                               VorlaIpcChannelHost* host = nullptr) {
    if (!host)
      host = host_.get();
    platform::os::SpawnOptions options;
    options.argv = {ChildPath(), std::to_string(host->own_queue_id()),
                    std::to_string(host->own_channel_id()), std::to_string(check_period_ms)};
    children_.emplace_back(new zarn_testing::ScopedChildProcess);
    EXPECT_EQ(0, children_.back()->Start(options));
    if (accept)
      host->AcceptChildProcess(children_.back()->pid());
    return children_.back().get();
  }

  // Runs |task| on the UI thread and waits for it (bounded).
  void RunOnUi(std::function<void()> task) {
    std::promise<void> done;
    platform::cef::PostTask(platform::cef::TID_UI, [&]() {
      task();
      done.set_value();
    });
    ASSERT_EQ(std::future_status::ready,
              done.get_future().wait_for(std::chrono::seconds(10)));
  }

  // Counts the SYNs the host's channel thread has seen, and apart from them
  // the markers of WaitForSynsHandled.
  void WatchForSyns() {
    host_->SetWatchFilter([this](const IPCMessage& message) {
      if (message.message_class == kMessageClassRequest && message.message_id == 2001) {
        std::lock_guard<std::mutex> guard(syn_lock_);
        ++(message.payload == kMarker ? markers_ : syns_);
        syn_seen_.notify_all();
      }
      return false;
    });
  }
  // Waits until the channel's thread has handled |count| SYNs completely: a
  // marker (a SYN whose body connects nothing) that this process sends to
  // the channel's queue afterwards comes out of that one thread only once
  // the SYN's handling, which posts its task, is done.
  void WaitForSynsHandled(int count) {
    int markers;
    {
      std::unique_lock<std::mutex> guard(syn_lock_);
      ASSERT_TRUE(syn_seen_.wait_for(guard, std::chrono::seconds(10),
                                     [&]() { return syns_ >= count; }));
      markers = markers_;
    }
    messager_->OpenRemoteMessageQueue(host_->own_queue_id());
    IPCMessage marker;
    marker.message_class = kMessageClassRequest;
    marker.message_id = 2001;
    marker.payload = kMarker;
    ASSERT_TRUE(messager_->SendAsyncMessage(
        messager_->GetMessageQueueId(), 1, host_->own_queue_id(), host_->own_channel_id(), marker));
    {
      std::unique_lock<std::mutex> guard(syn_lock_);
      ASSERT_TRUE(syn_seen_.wait_for(guard, std::chrono::seconds(10),
                                     [&]() { return markers_ > markers; }));
    }
  }

  static constexpr const char* kMarker = "marker";

  // The messager's blocks once |count| are listed: a send goes out on the
  // channel's own thread, after Send has returned.
  std::vector<std::string> BlocksOnceListed(size_t count) {
    std::vector<std::string> names;
    zarn_testing::WaitUntil([&] {
      names = messager_->LargeBlockNames();
      return names.size() >= count;
    });
    return names;
  }
  std::mutex syn_lock_;
  std::condition_variable syn_seen_;
  int syns_ = 0;
  int markers_ = 0;

  RefPtr<platform::cef::TaskThread> ui_;
  std::shared_ptr<IPCMessagerImpl> messager_;
  Inbox inbox_;
  RefPtr<VorlaIpcChannelHost> host_;
  std::vector<std::unique_ptr<zarn_testing::ScopedChildProcess>> children_;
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
  zarn_testing::ScopedChildProcess* child = StartChild();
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
  zarn_testing::ScopedChildProcess* first = StartChild();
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

TEST_F(ChannelTest, AGoneWatchStateIsReportedWithItsProcessOthersNothing) {
  host_->OnWatchStateChanged("vorla_test", 1, 42);
  host_->OnWatchStateChanged("vorla_test", 2, 42);
  host_->OnWatchStateChanged("vorla_test", 3, 42);
  // Whatever the three calls posted to the UI thread has run once a later
  // task has.
  RunOnUi([]() {});
  std::vector<std::string> texts;
  ASSERT_TRUE(inbox_.WaitFor(1, &texts));
  EXPECT_EQ((std::vector<std::string>{"gone:vorla_test:42"}), texts);
}

// A SYN connects only when it comes from the process the host launched: the
// kernel names the sender of each datagram, so another child of the user
// cannot take the channel over.
TEST_F(ChannelTest, OnlyTheSynOfTheAcceptedProcessConnects) {
  WatchForSyns();
  EXPECT_TRUE(host_->Send(Call("waiting")));
  host_->AcceptChildProcess(1);  // a process that never speaks
  zarn_testing::ScopedChildProcess* stranger = StartChild(3000, /*accept=*/false);
  WaitForSynsHandled(1);
  RunOnUi([]() {});
  EXPECT_EQ(-1, host_->child_queue_id());
  std::vector<std::string> texts;
  EXPECT_TRUE(inbox_.WaitFor(0, &texts));
  EXPECT_TRUE(texts.empty());

  // Named afterwards, its early SYN connects it.
  host_->AcceptChildProcess(stranger->pid());
  ASSERT_TRUE(inbox_.WaitFor(2, &texts));
  EXPECT_EQ((std::vector<std::string>{"2006:waiting", "2019:"}), texts);
}

// A dead child's SYN whose handling comes after the cut must not reconnect
// the channel to the dead queue: the requests for the next child would go
// there.
TEST_F(ChannelTest, ASynHandledAfterTheCutConnectsNothing) {
  WatchForSyns();
  std::promise<void> go;
  std::shared_future<void> went = go.get_future().share();
  RefPtr<VorlaIpcChannelHost> host = host_;
  // The UI thread is held, so the SYN's connection waits behind the cut.
  platform::cef::PostTask(platform::cef::TID_UI, [host, went]() {
    went.wait_for(std::chrono::seconds(10));
    host->CutChannel();
  });
  zarn_testing::ScopedChildProcess* dead = StartChild();
  WaitForSynsHandled(1);
  dead->Kill();
  go.set_value();
  RunOnUi([]() {});
  EXPECT_EQ(-1, host_->child_queue_id());

  EXPECT_TRUE(host_->Send(Call("next")));
  StartChild();
  std::vector<std::string> texts;
  ASSERT_TRUE(inbox_.WaitFor(2, &texts));
  EXPECT_EQ((std::vector<std::string>{"2006:next", "2019:"}), texts);
}

// A child end inside the test process: a messager of its own (started on its
// own thread, so its queue id differs from the host's) that connects as a
// child would and can send what a hostile child might.
class InProcessChild {
 public:
  explicit InProcessChild(VorlaIpcChannelHost* host) : host_(host) {
    std::thread([this]() { started_ = messager_.Start(nullptr); }).join();
    channel_ = messager_.AddListener([this](const IPCMessage& message) {
      if (message.message_id == 2019)
        connected_.set_value();
      return true;
    });
  }
  ~InProcessChild() { messager_.Stop(); }

  bool Connect() {
    if (!started_)
      return false;
    messager_.OpenRemoteMessageQueue(host_->own_queue_id());
    content::ContentSYN body;
    body.message_queue_id = messager_.GetMessageQueueId();
    body.channel_id = channel_;
    IPCMessage syn;
    return BuildSYN(body, &syn) && Send(syn) &&
           connected_.get_future().wait_for(std::chrono::seconds(10)) ==
               std::future_status::ready;
  }
  bool Send(const IPCMessage& message) {
    return messager_.SendAsyncMessage(messager_.GetMessageQueueId(), channel_,
                                      host_->own_queue_id(), host_->own_channel_id(), message);
  }
  // A block message whose header names |block_name|, written to the host's
  // socket as the messager would, with any name.
  bool SendBlockMessage(const std::string& block_name, uint32_t large_size) {
    IPCMessage message;
    message.message_class = kMessageClassAnswer;
    message.message_id = 2010;
    message.source_queue_id = messager_.GetMessageQueueId();
    message.source_channel_id = channel_;
    message.destination_queue_id = host_->own_queue_id();
    message.destination_channel_id = host_->own_channel_id();
    std::vector<uint8_t> datagram(1 + kIpcHeaderSize + block_name.size());
    WriteIpcHeader(message, large_size, static_cast<uint32_t>(block_name.size()),
                   datagram.data() + 1);
    memcpy(datagram.data() + 1 + kIpcHeaderSize, block_name.data(), block_name.size());
    const std::string name = IPCMessagerImpl::SocketNameFor(host_->own_queue_id());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path + 1, name.data(), name.size());
    const socklen_t length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const bool sent = fd >= 0 && sendto(fd, datagram.data(), datagram.size(), 0,
                                        reinterpret_cast<sockaddr*>(&address),
                                        length) == static_cast<ssize_t>(datagram.size());
    if (fd >= 0)
      close(fd);
    return sent;
  }
  int64_t queue_id() { return messager_.GetMessageQueueId(); }

 private:
  VorlaIpcChannelHost* host_;
  IPCMessagerImpl messager_;
  bool started_ = false;
  int32_t channel_ = -1;
  std::promise<void> connected_;
};

IPCMessage Event(const std::string& name) {
  content::Msg_BrowserEventNotifyClientHost_OnEvent_Content event;
  event.event_name = name;
  IPCMessage message;
  BuildOnEvent(event, &message);
  return message;
}

// A connected child that sends a heartbeat exception, or names a block it
// did not make, reaches neither the process host nor the other block: only
// this process's watch says a child is gone, and a block is read (and
// removed) only when its name carries its sender's queue id.
TEST_F(ChannelTest, AChildCannotReportAWatchNorNameAnotherProcesssBlock) {
  host_->AcceptChildProcess(getpid());
  InProcessChild child(host_.get());
  ASSERT_TRUE(child.Connect());

  content::ContentHeartBeatException gone;
  gone.watch_id = "vorla_test";
  IPCMessage forged;
  ASSERT_TRUE(BuildHeartBeatException(gone, &forged));
  EXPECT_TRUE(child.Send(forged));

  // A block of another child's queue, and a large block size of its own.
  SharedMemory other_block;
  const std::string other_name = NewOwnedBlockName(child.queue_id() + 1);
  SharedMemoryOptions options;
  options.name = &other_name;
  options.size = 20000;
  ASSERT_TRUE(other_block.Create(options));
  EXPECT_TRUE(child.SendBlockMessage(other_name, 20000));
  EXPECT_TRUE(child.SendBlockMessage(NewOwnedBlockName(child.queue_id()),
                                     kMaxLargeMessageSize + 1));
  // Its own block is read and removed.
  EXPECT_TRUE(child.Send(Event(std::string(20000, 'o'))));
  EXPECT_TRUE(child.Send(Event("marker")));

  std::vector<std::string> texts;
  ASSERT_TRUE(inbox_.WaitFor(2, &texts));
  ASSERT_EQ(2u, texts.size());
  EXPECT_TRUE(texts[0] == std::string(20000, 'o') + ":") << texts[0].substr(0, 20);
  EXPECT_EQ("marker:", texts[1]);
  struct stat info;
  EXPECT_EQ(0, stat(("/dev/shm/" + other_name).c_str(), &info));
  EXPECT_TRUE(ListOwnedBlockNames(child.queue_id()).empty());
}

// Frames whose blocks come as descriptors wait for the UI thread with them; a
// child that floods frames while the UI thread is busy cannot make the
// browser hold more than kMaxBlocksWaitingForUi of its descriptors: the rest
// go on without their blocks, in order.
TEST_F(ChannelTest, FrameBlocksWaitingForTheUiThreadAreBounded) {
  host_->AcceptChildProcess(getpid());
  InProcessChild child(host_.get());
  ASSERT_TRUE(child.Connect());
  // The receive thread has passed every frame on once it sees the marker.
  std::promise<void> marker_seen;
  host_->SetWatchFilter([&marker_seen](const IPCMessage& message) {
    content::Msg_BrowserEventNotifyClientHost_OnEvent_Content event;
    if (message.message_id == 2010 && ReadBody(message.payload, &event) &&
        event.event_name == "marker")
      marker_seen.set_value();
    return false;
  });
  auto block = std::make_shared<SharedMemory>();
  ASSERT_TRUE(block->CreateSealed(NewOwnedBlockName(child.queue_id()), 64 * 64 * 3 / 2));
  content::ContentVideoFrameAvailable body;
  body.provider_name = "prov";
  body.path = "p";
  body.width = 64;
  body.height = 64;
  body.shm_id = block->name();
  body.extension_name = "echo";
  IPCMessage frame;
  ASSERT_TRUE(BuildVideoFrameAvailable(body, &frame));
  frame.handed_block = block;

  std::promise<void> release_ui;
  std::shared_future<void> released = release_ui.get_future().share();
  platform::cef::PostTask(platform::cef::TID_UI, [released]() { released.wait(); });
  constexpr int kFrames = static_cast<int>(VorlaIpcChannelHost::kMaxBlocksWaitingForUi) + 36;
  for (int i = 0; i < kFrames; ++i)
    EXPECT_TRUE(child.Send(frame));
  EXPECT_TRUE(child.Send(Event("marker")));
  const bool seen = marker_seen.get_future().wait_for(std::chrono::seconds(10)) ==
                    std::future_status::ready;
  release_ui.set_value();  // before any way out, or the UI thread would wait for good
  ASSERT_TRUE(seen);

  std::vector<std::string> texts;
  ASSERT_TRUE(inbox_.WaitFor(kFrames + 1, &texts));
  EXPECT_EQ("marker:", texts.back());
  EXPECT_EQ(static_cast<int>(VorlaIpcChannelHost::kMaxBlocksWaitingForUi), inbox_.with_block.load());
  host_->SetWatchFilter(nullptr);
}

// The browser's own blocks that a child never released (it died) go with the
// cut, instead of staying in the messager and in /dev/shm until the end.
TEST_F(ChannelTest, TheCutFreesTheBlocksSentToTheGoneChild) {
  host_->AcceptChildProcess(getpid());
  InProcessChild child(host_.get());  // never releases a block
  ASSERT_TRUE(child.Connect());
  ASSERT_TRUE(host_->Send(Call(std::string(20000, 'b'))));
  const std::vector<std::string> blocks = BlocksOnceListed(1);
  ASSERT_EQ(1u, blocks.size());
  host_->CutChannel();
  EXPECT_TRUE(messager_->LargeBlockNames().empty());
  struct stat info;
  EXPECT_NE(0, stat(("/dev/shm/" + blocks[0]).c_str(), &info));
}

// Stops a child and waits (bounded) until it is stopped: the signal alone
// returns before the child has ceased to run.
bool StopProcess(pid_t pid) {
  if (kill(pid, SIGSTOP) != 0)
    return false;
  return zarn_testing::WaitUntil([pid] {
    std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
    const size_t end = text.rfind(')');
    return end != std::string::npos && end + 2 < text.size() && text[end + 2] == 'T';
  });
}

// Two children of one browser: a block sent to one is released only by that
// one, and a block one has had is never used for the other's payload, since
// the first may still hold it open and would read the other's message.
TEST_F(ChannelTest, ABlockSentToOneChildNeverReachesAnother) {
  Inbox other_inbox;
  inbox_.ignore_release_echoes = true;
  other_inbox.ignore_release_echoes = true;
  RefPtr<VorlaIpcChannelHost> other_host(new VorlaIpcChannelHost(
      messager_, "vorla_other", [&other_inbox](const IPCMessage& m) { other_inbox.Add(m); }));
  zarn_testing::ScopedChildProcess* first = StartChild();
  zarn_testing::ScopedChildProcess* second = StartChild(3000, true, other_host.get());
  std::vector<std::string> texts;
  std::vector<std::string> other_texts;
  ASSERT_TRUE(inbox_.WaitFor(1, &texts));
  ASSERT_TRUE(other_inbox.WaitFor(1, &other_texts));

  // The first child reads its block and releases it: the block waits for the
  // first child's next payload, not for the second's.
  const std::string first_payload(30000, 'a');
  ASSERT_TRUE(host_->Send(Call(first_payload)));
  ASSERT_TRUE(inbox_.WaitFor(2, &texts));
  ASSERT_EQ("2006:" + first_payload, texts[1]);
  ASSERT_TRUE(messager_->LargeBlockNames().empty());
  ASSERT_TRUE(StopProcess(second->pid()));  // so its block stays listed
  ASSERT_TRUE(other_host->Send(Call(std::string(30000, 'b'))));
  const std::vector<std::string> second_blocks = BlocksOnceListed(1);
  ASSERT_EQ(0, kill(second->pid(), SIGCONT));
  ASSERT_TRUE(other_inbox.WaitFor(2, &other_texts));
  ASSERT_EQ(1u, second_blocks.size());

  // A block the first child has not read yet, released by the second child.
  ASSERT_TRUE(StopProcess(first->pid()));
  const std::string next_payload(30000, 'c');
  ASSERT_TRUE(host_->Send(Call(next_payload)));
  const std::vector<std::string> first_blocks = BlocksOnceListed(1);
  ASSERT_EQ(1u, first_blocks.size());
  EXPECT_NE(second_blocks[0], first_blocks[0]);
  ASSERT_TRUE(other_host->Send(Call("release:" + first_blocks[0])));
  ASSERT_TRUE(other_inbox.WaitFor(3, &other_texts));
  EXPECT_EQ(first_blocks, messager_->LargeBlockNames());
  ASSERT_TRUE(other_host->Send(Call(std::string(30000, 'd'))));
  ASSERT_TRUE(other_inbox.WaitFor(4, &other_texts));
  EXPECT_TRUE(other_texts[3] == "2006:" + std::string(30000, 'd'));

  ASSERT_EQ(0, kill(first->pid(), SIGCONT));
  ASSERT_TRUE(inbox_.WaitFor(3, &texts));
  EXPECT_TRUE(texts[2] == "2006:" + next_payload) << texts[2].substr(0, 8);
  other_host = nullptr;
}

// A child that has gone is cut off: what still waited for it is dropped, new
// requests wait, and the next child's SYN connects as the first one did.
TEST_F(ChannelTest, ACutChannelDropsWhatWaitedAndConnectsTheNextChild) {
  EXPECT_TRUE(host_->Send(Call("stale")));
  host_->CutChannel();  // before any child: only the waiting request goes
  zarn_testing::ScopedChildProcess* first = StartChild();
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
// watcher of the process name; its report comes back with the watched pid.
TEST_F(ChannelTest, TheChildsFinStartsItsWatcherWhoseReportNamesItsProcess) {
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
  ASSERT_TRUE(::zarn_testing::WaitUntil([&] { return host_->watch_host()->IsPolling("vorla_test"); }));
  // The child sends its FIN before it echoes the SYN_ACK: the echo must be in
  // before the watched process dies, or the two reports race.
  std::vector<std::string> texts;
  ASSERT_TRUE(inbox_.WaitFor(1, &texts));
  kill(watched, SIGKILL);
  ASSERT_TRUE(inbox_.WaitFor(2, &texts));
  EXPECT_EQ((std::vector<std::string>{"2019:", "gone:vorla_test:" + std::to_string(watched)}),
            texts);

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
  zarn_testing::ScopedChildProcess browser;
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
