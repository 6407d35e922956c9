// The browser's channel and the blocks its children hand over: who may name,
// read and release a block, and how many a child may hold waiting.

#include "src/vorla_extension_system/ipc/tests/vorla_ipc_channel_test_fixture.h"

namespace vorla_extension {
namespace ipc {
namespace channel_test {

namespace {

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
           connected_.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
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

}  // namespace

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
  EXPECT_TRUE(
      child.SendBlockMessage(NewOwnedBlockName(child.queue_id()), kMaxLargeMessageSize + 1));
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
  const bool seen =
      marker_seen.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  release_ui.set_value();  // before any way out, or the UI thread would wait for good
  ASSERT_TRUE(seen);

  std::vector<std::string> texts;
  ASSERT_TRUE(inbox_.WaitFor(kFrames + 1, &texts));
  EXPECT_EQ("marker:", texts.back());
  EXPECT_EQ(static_cast<int>(VorlaIpcChannelHost::kMaxBlocksWaitingForUi),
            inbox_.with_block.load());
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

}  // namespace channel_test
}  // namespace ipc
}  // namespace vorla_extension
