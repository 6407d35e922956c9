// The channel tests' fixture: a UI task thread, the process's messager, a
// channel host whose UI-thread messages land in an inbox, and children of
// ipc_channel_test_child.
#ifndef SRC_VORLA_EXTENSION_SYSTEM_IPC_TESTS_VORLA_IPC_CHANNEL_TEST_FIXTURE_H_
#define SRC_VORLA_EXTENSION_SYSTEM_IPC_TESTS_VORLA_IPC_CHANNEL_TEST_FIXTURE_H_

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
#include <condition_variable>
#include <fstream>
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
namespace channel_test {

using platform::cef::RefPtr;

inline std::string ChildPath() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  std::string self(path, n > 0 ? static_cast<size_t>(n) : 0);
  return self.substr(0, self.rfind('/')) + "/ipc_channel_test_child";
}

inline IPCMessage Call(const std::string& method) {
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
    ASSERT_EQ(std::future_status::ready, done.get_future().wait_for(std::chrono::seconds(10)));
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
      ASSERT_TRUE(
          syn_seen_.wait_for(guard, std::chrono::seconds(10), [&]() { return syns_ >= count; }));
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

}  // namespace channel_test
}  // namespace ipc
}  // namespace vorla_extension

#endif  // SRC_VORLA_EXTENSION_SYSTEM_IPC_TESTS_VORLA_IPC_CHANNEL_TEST_FIXTURE_H_
