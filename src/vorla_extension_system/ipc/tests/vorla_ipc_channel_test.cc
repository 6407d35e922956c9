// The browser's channel to a real child: handshake, order, cuts, the watch
// and the child's own watch of its browser.

#include "src/vorla_extension_system/ipc/tests/vorla_ipc_channel_test_fixture.h"

namespace vorla_extension {
namespace ipc {
namespace channel_test {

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

// A child speaks from the one queue its SYN named: a SYN on a connected
// channel, even from a process the host accepts, connects nothing until the
// channel is cut (ACutChannelDropsWhatWaitedAndConnectsTheNextChild).
TEST_F(ChannelTest, ASynOnAConnectedChannelConnectsNothing) {
  WatchForSyns();
  StartChild();
  std::vector<std::string> texts;
  ASSERT_TRUE(inbox_.WaitFor(1, &texts));
  const int64_t first_queue = host_->child_queue_id();
  StartChild();
  WaitForSynsHandled(2);
  RunOnUi([]() {});
  EXPECT_EQ(first_queue, host_->child_queue_id());
  host_->Send(Call("after"));
  ASSERT_TRUE(inbox_.WaitFor(2, &texts));
  EXPECT_EQ((std::vector<std::string>{"2019:", "2006:after"}), texts);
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
  ASSERT_TRUE(
      ::zarn_testing::WaitUntil([&] { return host_->watch_host()->IsPolling("vorla_test"); }));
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

}  // namespace channel_test
}  // namespace ipc
}  // namespace vorla_extension
