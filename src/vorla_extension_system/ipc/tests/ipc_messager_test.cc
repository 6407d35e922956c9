#include "src/vorla_extension_system/ipc/ipc_messager_impl.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "src/vorla_extension_system/ipc/ipc_servant.h"
#include "src/vorla_extension_system/ipc/owned_block_name.h"
#include "src/vorla_extension_system/ipc/shared_memory.h"
#include "src/vorla_extension_system/thread/worker_thread.h"
#include "testing/support/child_process_runner.h"
#include "testing/support/wait_until.h"

namespace vorla_extension {
namespace ipc {
namespace {

using Clock = std::chrono::steady_clock;

std::string PeerPath() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  std::string self(path, n > 0 ? static_cast<size_t>(n) : 0);
  return self.substr(0, self.rfind('/')) + "/ipc_test_peer";
}

std::string Pattern(size_t size) {
  std::string payload(size, '\0');
  for (size_t i = 0; i < size; ++i)
    payload[i] = static_cast<char>((i * 7 + size) & 0xff);
  return payload;
}

bool ShmNameExists(const std::string& name) {
  struct stat st;
  return stat(("/dev/shm/" + name).c_str(), &st) == 0;
}

// Descriptors of this process open on the anonymous block named |name|.
int OpenBlockDescriptors(const std::string& name) {
  int count = 0;
  DIR* folder = opendir("/proc/self/fd");
  if (!folder)
    return -1;
  while (dirent* entry = readdir(folder)) {
    char target[512];
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    const ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
    if (n > 0 && std::string(target, static_cast<size_t>(n)).find("/memfd:" + name) == 0)
      ++count;
  }
  closedir(folder);
  return count;
}

bool SocketNameBound(int64_t queue_id) {
  std::ifstream table("/proc/net/unix");
  std::stringstream text;
  text << table.rdbuf();
  return text.str().find("@" + IPCMessagerImpl::SocketNameFor(queue_id)) != std::string::npos;
}

// Collects what a messager receives; a gate can hold the receive thread.
class Inbox {
 public:
  IIPCMessager::ReceiveFunction Receiver() {
    return [this](const IPCMessage& message) {
      std::unique_lock<std::mutex> lock(mutex_);
      ++held_at_gate_;
      changed_.notify_all();
      gate_wait_.wait(lock, [this] { return gate_open_; });
      --held_at_gate_;
      ++count_by_source_[message.source_queue_id];
      if (keep_)
        messages_.push_back(message);
      changed_.notify_all();
      return true;
    };
  }
  void SetGate(bool open) {
    std::lock_guard<std::mutex> lock(mutex_);
    gate_open_ = open;
    gate_wait_.notify_all();
  }
  void KeepMessages(bool keep) { keep_ = keep; }
  // True once the receive thread waits at the closed gate.
  bool WaitUntilHeldAtGate(int timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                             [&] { return held_at_gate_ > 0; });
  }
  bool WaitForMessages(size_t count, int timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                             [&] { return messages_.size() >= count; });
  }
  bool WaitForOtherSource(const std::map<int64_t, int>& known, int64_t* source, int timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
      for (const auto& entry : count_by_source_) {
        if (!known.count(entry.first) && entry.second > 0) {
          *source = entry.first;
          return true;
        }
      }
      return false;
    });
  }
  std::map<int64_t, int> Sources() {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_by_source_;
  }
  std::vector<IPCMessage> Messages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::condition_variable gate_wait_;
  bool gate_open_ = true;
  int held_at_gate_ = 0;
  bool keep_ = true;
  std::vector<IPCMessage> messages_;
  std::map<int64_t, int> count_by_source_;
};

IPCMessage Request(int32_t id, std::string payload = std::string(), uint32_t priority = 0) {
  IPCMessage message;
  message.message_class = id == 2007 || id == 2009 || id == 2010 ? 1001 : 1000;
  message.message_id = id;
  message.payload = std::move(payload);
  message.priority = priority;
  return message;
}

// A messager whose queue id differs from the test thread's: the id holds the
// thread that calls Start.
void StartOnOwnThread(IPCMessagerImpl* messager) {
  std::thread([messager] { ASSERT_TRUE(messager->Start(nullptr)); }).join();
}

TEST(IPCMessager, PayloadsTravelInlineBelow10240AndInBlocksFromIt) {
  Inbox inbox;  // outlives the messagers that feed it
  IPCMessagerImpl browser;
  ASSERT_TRUE(browser.Start(nullptr));
  const int32_t channel = browser.AddListener(inbox.Receiver());
  EXPECT_EQ(1, channel);

  const size_t kSizes[] = {0, 1, 10239, 10240, 1048576};
  zarn_testing::ScopedChildProcess peer;
  platform::os::SpawnOptions options;
  options.argv = {PeerPath(), "sizes", std::to_string(browser.GetMessageQueueId()),
                  std::to_string(channel)};
  for (size_t size : kSizes)
    options.argv.push_back(std::to_string(size));
  ASSERT_EQ(0, peer.Start(options));
  ASSERT_TRUE(inbox.WaitForMessages(std::size(kSizes), 10000));

  std::vector<IPCMessage> messages = inbox.Messages();
  const int64_t peer_queue = messages[0].source_queue_id;
  EXPECT_EQ(peer.pid(), peer_queue >> 32);
  browser.OpenRemoteMessageQueue(peer_queue);
  std::vector<std::string> blocks;
  for (size_t i = 0; i < std::size(kSizes); ++i) {
    const IPCMessage& m = messages[i];
    SCOPED_TRACE(kSizes[i]);
    EXPECT_EQ(peer_queue + static_cast<int64_t>(i) + 1, m.sequence_number);
    EXPECT_EQ(2010, m.message_id);
    EXPECT_EQ(browser.GetMessageQueueId(), m.destination_queue_id);
    if (kSizes[i] < 10240) {
      EXPECT_EQ(0u, m.large_size);
      EXPECT_EQ(Pattern(kSizes[i]), m.payload);
      continue;
    }
    EXPECT_EQ(kSizes[i], m.large_size);
    ASSERT_TRUE(IsUuidBlockName(m.payload));
    std::string payload;
    ASSERT_TRUE(IPCMessagerImpl::ReadLargeMessage(m, &payload));
    EXPECT_TRUE(payload == Pattern(kSizes[i]));
    blocks.push_back(m.payload);
    IPCMessage release = Request(2017, m.payload);
    EXPECT_TRUE(browser.SendAsyncMessage(browser.GetMessageQueueId(), channel, peer_queue, 1,
                                         release));
  }
  int exit_code = -1;
  ASSERT_EQ(0, peer.Wait(10000, &exit_code));
  EXPECT_EQ(0, exit_code);  // every block was released
  // No block was ever a name that another process could open.
  for (const std::string& block : blocks)
    EXPECT_FALSE(ShmNameExists(block)) << block;
}

// A released block carries a later payload under the same name, so a stream
// of large messages does not make a block each. Blocks travel as descriptors
// and are never objects in /dev/shm.
TEST(IPCMessager, ReleasedBlocksServeLaterPayloads) {
  Inbox inbox;  // outlives the messagers that feed it
  IPCMessagerImpl receiver;
  ASSERT_TRUE(receiver.Start(nullptr));
  const int32_t channel = receiver.AddListener(inbox.Receiver());
  IPCMessagerImpl sender;
  StartOnOwnThread(&sender);
  sender.OpenRemoteMessageQueue(receiver.GetMessageQueueId());
  auto send = [&](size_t size) {
    EXPECT_TRUE(sender.SendAsyncMessage(sender.GetMessageQueueId(), 1,
                                        receiver.GetMessageQueueId(), channel,
                                        Request(2010, Pattern(size))));
  };
  std::vector<std::string> names;
  auto receive = [&](size_t size) {
    ASSERT_TRUE(inbox.WaitForMessages(names.size() + 1, 5000));
    const IPCMessage message = inbox.Messages()[names.size()];
    std::string payload;
    ASSERT_TRUE(IPCMessagerImpl::ReadLargeMessage(message, &payload));
    EXPECT_TRUE(payload == Pattern(size)) << size;
    names.push_back(message.payload);
  };

  send(20000);
  receive(20000);
  sender.ReleaseLargeMessage(names[0], receiver.GetMessageQueueId());
  EXPECT_EQ(1u, sender.FreeBlockCount());
  send(15000);  // fits the released block
  receive(15000);
  EXPECT_EQ(names[0], names[1]);
  EXPECT_EQ(0u, sender.FreeBlockCount());

  // Removing the name, as the browser does for a child's name-only block,
  // finds nothing: the block goes on serving.
  EXPECT_FALSE(SharedMemory::Remove(names[1]));
  EXPECT_FALSE(ShmNameExists(names[1]));
  sender.ReleaseLargeMessage(names[1], receiver.GetMessageQueueId());
  EXPECT_EQ(1u, sender.FreeBlockCount());
  send(15000);
  receive(15000);
  EXPECT_EQ(names[1], names[2]);

  // A payload far smaller than a free block gets a block of its own size.
  sender.ReleaseLargeMessage(names[2], receiver.GetMessageQueueId());
  send(4 << 20);
  receive(4 << 20);
  sender.ReleaseLargeMessage(names[3], receiver.GetMessageQueueId());
  send(10240);
  receive(10240);
  EXPECT_NE(names[3], names[4]);
  EXPECT_EQ(names[2], names[4]);
  sender.Stop();
  for (const std::string& name : names)
    EXPECT_FALSE(ShmNameExists(name)) << name;
  EXPECT_TRUE(sender.LargeBlockNames().empty());
}

TEST(IPCMessager, EmptyPayloadIsAHeaderOnly) {
  IPCMessage message = Request(2019);
  message.source_queue_id = 7;
  uint8_t frame[kIpcHeaderSize];
  memset(frame, 0xcc, sizeof(frame));
  WriteIpcHeader(message, 0, 0, frame);
  for (int offset : {4, 5, 6, 7, 20, 21, 22, 23})
    EXPECT_EQ(0, frame[offset]) << "padding at " << offset;
  IPCMessage parsed;
  std::string error;
  ASSERT_TRUE(ParseQueueMessage(frame, sizeof(frame), &parsed, &error)) << error;
  EXPECT_TRUE(parsed.payload.empty());
  EXPECT_EQ(7, parsed.source_queue_id);
  EXPECT_EQ(2019, parsed.message_id);
}

TEST(IPCMessager, PriorityOneIsReceivedFirst) {
  Inbox inbox;  // outlives the messagers that feed it
  IPCMessagerImpl receiver;
  ASSERT_TRUE(receiver.Start(nullptr));
  const int32_t channel = receiver.AddListener(inbox.Receiver());
  IPCMessagerImpl sender;
  StartOnOwnThread(&sender);
  sender.OpenRemoteMessageQueue(receiver.GetMessageQueueId());
  auto send = [&](const std::string& text, uint32_t priority) {
    ASSERT_TRUE(sender.SendAsyncMessage(sender.GetMessageQueueId(), 1,
                                        receiver.GetMessageQueueId(), channel,
                                        Request(2010, text, priority)));
  };

  inbox.SetGate(false);
  send("a", 0);
  ASSERT_TRUE(inbox.WaitUntilHeldAtGate(5000));  // "a" holds the receive thread
  send("b", 0);
  send("c", 0);
  send("d", 1);
  // All three wait behind "a" before the receive thread may choose.
  ASSERT_TRUE(::zarn_testing::WaitUntil([&] { return receiver.WaitingMessageCount() == 3; }));
  inbox.SetGate(true);
  ASSERT_TRUE(inbox.WaitForMessages(4, 5000));
  std::string order;
  for (const IPCMessage& m : inbox.Messages())
    order += m.payload;
  EXPECT_EQ("adbc", order);
}

// While a receive function holds the receive thread, the reader drains the
// socket. A receive thread that is done just as the reader queues a message
// must hand that message out, not wait in the socket for a datagram that may
// never come. Each round sends one message as the held receive function
// returns, the two a random few microseconds apart, and nothing after it.
TEST(IPCMessager, WhatTheReaderQueuesAsADispatchEndsIsHandedOut) {
  Inbox inbox;  // outlives the messagers that feed it
  inbox.KeepMessages(false);
  IPCMessagerImpl receiver;
  ASSERT_TRUE(receiver.Start(nullptr));
  const int32_t channel = receiver.AddListener(inbox.Receiver());
  IPCMessagerImpl sender;
  StartOnOwnThread(&sender);
  sender.OpenRemoteMessageQueue(receiver.GetMessageQueueId());
  std::mt19937 random(29);
  int sent = 0;
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    inbox.SetGate(false);
    ASSERT_TRUE(sender.SendAsyncMessage(sender.GetMessageQueueId(), 1,
                                        receiver.GetMessageQueueId(), channel, Request(2010)));
    ++sent;
    ASSERT_TRUE(inbox.WaitUntilHeldAtGate(5000));
    // Past the reader's step-in time, so that the reader watches the socket
    // when the next message comes: this only places the race, the check
    // below waits for its event.
    std::this_thread::sleep_for(
        std::chrono::microseconds(IPCMessagerImpl::kReaderStepInMs * 1000 + random() % 2000));
    ASSERT_TRUE(sender.SendAsyncMessage(sender.GetMessageQueueId(), 1,
                                        receiver.GetMessageQueueId(), channel, Request(2010)));
    ++sent;
    const auto until = Clock::now() + std::chrono::microseconds(random() % 60);
    while (Clock::now() < until) {
    }
    inbox.SetGate(true);
    ASSERT_TRUE(::zarn_testing::WaitUntil(
        [&] { return inbox.Sources()[sender.GetMessageQueueId()] == sent; },
        std::chrono::milliseconds(3000)));
  }
}

// Lends a worker to a messager while the worker has nothing to run.
class ReceiveOnIdle : public thread::IdleWork {
 public:
  explicit ReceiveOnIdle(IPCMessagerImpl* messager) : messager_(messager) {}
  bool RunWhileIdle(int wake_fd) override { return messager_->ReceiveWhileIdle(wake_fd); }

 private:
  IPCMessagerImpl* messager_;
};

// The same whether the receive thread reads or a worker reads while it is idle.
class BadFrames : public ::testing::TestWithParam<bool> {};

TEST_P(BadFrames, AreDroppedAndTheLoopGoesOn) {
  Inbox inbox;  // outlives the messagers that feed it
  IPCMessagerImpl receiver;
  if (GetParam())
    receiver.AcceptReceiveHelper();
  ASSERT_TRUE(receiver.Start(nullptr));
  thread::WorkerThread worker;
  if (GetParam()) {
    worker.Start();
    worker.SetIdleWork(std::make_shared<ReceiveOnIdle>(&receiver));
  }
  const int32_t channel = receiver.AddListener(inbox.Receiver());

  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string name = IPCMessagerImpl::SocketNameFor(receiver.GetMessageQueueId());
  memcpy(address.sun_path + 1, name.data(), name.size());
  const socklen_t length =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  const int64_t own_source = static_cast<int64_t>(getpid()) << 32;

  // Each case: a header for the given message, then |body| bytes.
  struct Case {
    const char* what;
    int64_t source_queue_id;
    int32_t message_class;
    int32_t message_id;
    uint32_t large_size;
    uint32_t inline_size;
    std::string body;
    size_t cut_to;  // 0 keeps the whole frame
    int32_t destination_channel;
  };
  const std::string uuid = NewUuidBlockName();
  const Case kCases[] = {
      {"too short", own_source, 1001, 2010, 0, 0, "", 20, channel},
      {"inline size disagrees", own_source, 1001, 2010, 0, 10, "12345", 0, channel},
      {"inline size above 10239", own_source, 1001, 2010, 0, 10240, std::string(10240, 'x'), 0,
       channel},
      {"bad block name", own_source, 1001, 2010, 5000, 36, std::string(36, 'z'), 0, channel},
      {"block name as a path", own_source, 1001, 2010, 5000, 6, "../etc", 0, channel},
      {"unknown id", own_source, 1001, 2011, 0, 0, "", 0, channel},
      {"unknown class", own_source, 1002, 2010, 0, 0, "", 0, channel},
      {"class of another id", own_source, 1000, 2009, 0, 0, "", 0, channel},
      {"source of another process", (own_source + (1ll << 32)), 1001, 2010, 0, 0, "", 0,
       channel},
      {"unknown channel", own_source, 1001, 2010, 0, 0, "", 0, channel + 100},
  };
  size_t good = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    IPCMessage bad = Request(c.message_id);
    bad.message_class = c.message_class;
    bad.source_queue_id = c.source_queue_id;
    bad.destination_channel_id = c.destination_channel;
    std::vector<uint8_t> datagram(1 + kIpcHeaderSize + c.body.size());
    datagram[0] = 0;
    WriteIpcHeader(bad, c.large_size, c.inline_size, datagram.data() + 1);
    memcpy(datagram.data() + 1 + kIpcHeaderSize, c.body.data(), c.body.size());
    if (c.cut_to)
      datagram.resize(1 + c.cut_to);
    ASSERT_EQ(static_cast<ssize_t>(datagram.size()),
              sendto(fd, datagram.data(), datagram.size(), 0,
                     reinterpret_cast<sockaddr*>(&address), length));

    IPCMessage fine = Request(2010, "good");
    fine.source_queue_id = own_source;
    fine.destination_channel_id = channel;
    std::vector<uint8_t> good_datagram(1 + kIpcHeaderSize + 4);
    good_datagram[0] = 0;
    WriteIpcHeader(fine, 0, 4, good_datagram.data() + 1);
    memcpy(good_datagram.data() + 1 + kIpcHeaderSize, "good", 4);
    ASSERT_EQ(static_cast<ssize_t>(good_datagram.size()),
              sendto(fd, good_datagram.data(), good_datagram.size(), 0,
                     reinterpret_cast<sockaddr*>(&address), length));
    ++good;
    ASSERT_TRUE(inbox.WaitForMessages(good, 5000));
    EXPECT_EQ(good, inbox.Messages().size());
  }
  close(fd);
  for (const IPCMessage& m : inbox.Messages())
    EXPECT_EQ("good", m.payload);
  receiver.Stop();
  worker.Stop();
}

INSTANTIATE_TEST_SUITE_P(IPCMessager, BadFrames, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "WithAnIdleWorkerReading" : "OnTheReceiveThread";
                         });

// A block is read only when its name is one of the sender's own, its size is
// within the bound and within the block.
TEST(IPCMessager, LargeReadRefusesForeignNamesAndSizesBeyondTheBlockOrTheBound) {
  const int64_t sender = (static_cast<int64_t>(getpid()) << 32) + 7;
  const int64_t other = sender + 1;
  SharedMemory block;
  const std::string name = NewOwnedBlockName(sender);
  SharedMemoryOptions options;
  options.name = &name;
  options.size = 100;  // the object is 64 KiB
  ASSERT_TRUE(block.Create(options));
  // A sparse object past the bound: reading it would allocate all of it.
  SharedMemory huge;
  const std::string huge_name = NewOwnedBlockName(sender);
  options.name = &huge_name;
  options.size = kMaxLargeMessageSize + 65536;
  ASSERT_TRUE(huge.Create(options));
  struct Case {
    const char* what;
    std::string block_name;
    int64_t source;
    uint32_t large_size;
    bool read;
  } const kCases[] = {
      {"whole object", name, sender, 65536, true},
      {"part of it", name, sender, 10, true},
      {"beyond the object", name, sender, 65537, false},
      {"far beyond", name, sender, 0xffffffffu, false},
      {"no size", name, sender, 0, false},
      {"another sender's block", name, other, 10, false},
      {"a plain UUID", NewUuidBlockName(), sender, 10, false},
      {"missing block", NewOwnedBlockName(sender), sender, 10, false},
      {"not a UUID", "not-a-uuid", sender, 10, false},
      {"past the bound", huge_name, sender, kMaxLargeMessageSize + 1, false},
      {"at the bound", huge_name, sender, kMaxLargeMessageSize, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    IPCMessage message;
    message.payload = c.block_name;
    message.source_queue_id = c.source;
    message.large_size = c.large_size;
    std::string payload;
    EXPECT_EQ(c.read, IPCMessagerImpl::ReadLargeMessage(message, &payload));
    EXPECT_EQ(c.read ? c.large_size : 0u, payload.size());
  }
  // The header of such a message is refused before any block is opened.
  std::vector<uint8_t> frame(kIpcHeaderSize + huge_name.size());
  IPCMessage header;
  header.message_class = kMessageClassAnswer;
  header.message_id = 2010;
  WriteIpcHeader(header, kMaxLargeMessageSize + 1, static_cast<uint32_t>(huge_name.size()),
                 frame.data());
  memcpy(frame.data() + kIpcHeaderSize, huge_name.data(), huge_name.size());
  IPCMessage parsed;
  std::string error;
  EXPECT_FALSE(ParseQueueMessage(frame.data(), frame.size(), &parsed, &error));
}

// A maker that shrinks its block while the reader copies it costs the reader
// a failed read, never a SIGBUS.
TEST(IPCMessager, LargeReadOfABlockThatShrinksMeanwhileFailsWithoutASignal) {
  const int64_t sender = (static_cast<int64_t>(getpid()) << 32) + 9;
  constexpr uint32_t kSize = 8 * 1024 * 1024;
  SharedMemory block;
  const std::string name = NewOwnedBlockName(sender);
  SharedMemoryOptions options;
  options.name = &name;
  options.size = kSize;
  ASSERT_TRUE(block.Create(options));
  const int fd = shm_open(("/" + name).c_str(), O_RDWR | O_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  std::atomic<bool> stop{false};
  std::thread shrinker([&]() {
    while (!stop.load()) {
      EXPECT_EQ(0, ftruncate(fd, 0));
      EXPECT_EQ(0, ftruncate(fd, kSize));
    }
  });
  IPCMessage message;
  message.payload = name;
  message.source_queue_id = sender;
  message.large_size = kSize;
  int read = 0;
  for (int i = 0; i < 300; ++i) {
    std::string payload;
    if (IPCMessagerImpl::ReadLargeMessage(message, &payload)) {
      ++read;
      EXPECT_EQ(kSize, payload.size());
    }
  }
  stop = true;
  shrinker.join();
  close(fd);
  std::string payload;
  EXPECT_TRUE(IPCMessagerImpl::ReadLargeMessage(message, &payload));
  RecordProperty("whole reads", read);
}

// A block handed over as a descriptor is read only when it is sealed against
// shrinking (so that its view cannot end in a SIGBUS), at least as large as
// the size, and named as one of its sender's.
TEST(IPCMessager, HandedOverBlocksAreReadOnlyWhenSealedWholeAndTheSenders) {
  const int64_t sender = (static_cast<int64_t>(getpid()) << 32) + 11;
  const std::string name = NewOwnedBlockName(sender);
  SharedMemory sealed;
  ASSERT_TRUE(sealed.CreateSealed(name, 20000));  // 64 KiB
  ASSERT_TRUE(sealed.Map(sealed.section_size()));
  memcpy(sealed.memory(), Pattern(20000).data(), 20000);
  // The peer's descriptor can neither write nor change the seals.
  EXPECT_EQ(-1, write(sealed.read_only_fd(), "x", 1));
  EXPECT_EQ(-1, fcntl(sealed.read_only_fd(), F_ADD_SEALS, F_SEAL_WRITE));
  EXPECT_EQ(-1, ftruncate(sealed.read_only_fd(), 0));
  auto duplicate = [](int fd) { return std::make_shared<const ReceivedBlock>(dup(fd)); };

  const int unsealed_fd = memfd_create("unsealed", MFD_CLOEXEC);
  ASSERT_EQ(0, ftruncate(unsealed_fd, 65536));
  char file_name[] = "/tmp/ipc_block_XXXXXX";
  const int file_fd = mkstemp(file_name);
  ASSERT_GE(file_fd, 0);
  unlink(file_name);
  ASSERT_EQ(0, ftruncate(file_fd, 65536));
  int pipe_fds[2];
  ASSERT_EQ(0, pipe2(pipe_fds, O_CLOEXEC));
  // Sealed, but of huge pages (where the machine has none, a second plain
  // unsealed block stands in).
  int huge_fd = memfd_create("huge", MFD_CLOEXEC | MFD_ALLOW_SEALING | MFD_HUGETLB);
  if (huge_fd < 0 || ftruncate(huge_fd, 2 << 20) != 0 ||
      fcntl(huge_fd, F_ADD_SEALS, F_SEAL_SHRINK) != 0) {
    if (huge_fd >= 0)
      close(huge_fd);
    huge_fd = memfd_create("huge", MFD_CLOEXEC);
  }

  struct Case {
    const char* what;
    int fd;
    std::string block_name;
    uint32_t large_size;
    bool read;
  } const kCases[] = {
      {"the payload", sealed.read_only_fd(), name, 20000, true},
      {"the whole block", sealed.read_only_fd(), name, 65536, true},
      {"beyond the block", sealed.read_only_fd(), name, 65537, false},
      {"another sender's name", sealed.read_only_fd(), NewOwnedBlockName(sender + 1), 100, false},
      {"past the bound", sealed.read_only_fd(), name, kMaxLargeMessageSize + 1, false},
      {"an unsealed block", unsealed_fd, name, 100, false},
      {"a file", file_fd, name, 100, false},
      {"a pipe", pipe_fds[0], name, 100, false},
      {"huge pages", huge_fd, name, 100, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    IPCMessage message;
    message.payload = c.block_name;
    message.source_queue_id = sender;
    message.large_size = c.large_size;
    message.block = duplicate(c.fd);
    std::string payload;
    EXPECT_EQ(c.read, IPCMessagerImpl::ReadLargeMessage(message, &payload));
    EXPECT_EQ(c.read ? c.large_size : 0u, payload.size());
    if (c.read && c.large_size == 20000) {
      EXPECT_TRUE(payload == Pattern(20000));
    }
  }
  // A later payload in the same block is read as it is now.
  memcpy(sealed.memory(), Pattern(30000).data(), 30000);
  IPCMessage again;
  again.payload = name;
  again.source_queue_id = sender;
  again.large_size = 30000;
  again.block = duplicate(sealed.read_only_fd());
  std::string payload;
  ASSERT_TRUE(IPCMessagerImpl::ReadLargeMessage(again, &payload));
  EXPECT_TRUE(payload == Pattern(30000));
  close(unsealed_fd);
  close(file_fd);
  close(pipe_fds[0]);
  close(pipe_fds[1]);
  close(huge_fd);
}

// A send reads the payload of the caller's message where it lies: it arrives
// whole on either side of the inline bound, the caller's message is left as
// it was, and both sides' blocks come back (the echo peer copies our payload
// out, answers with it and releases our block after that).
TEST(IPCMessager, APayloadSentByReferenceArrivesWholeAndTheMessageIsLeftAsItWas) {
  Inbox inbox;  // outlives the messager that feeds it
  IPCMessagerImpl browser;
  ASSERT_TRUE(browser.Start(nullptr));
  const int32_t channel = browser.AddListener(inbox.Receiver());
  zarn_testing::ScopedChildProcess peer;
  platform::os::SpawnOptions options;
  options.argv = {PeerPath(), "echo", std::to_string(browser.GetMessageQueueId()),
                  std::to_string(channel)};
  ASSERT_EQ(0, peer.Start(options));
  ASSERT_TRUE(inbox.WaitForMessages(1, 10000));  // its SYN
  const int64_t peer_queue = inbox.Messages()[0].source_queue_id;
  browser.OpenRemoteMessageQueue(peer_queue);

  const size_t kSizes[] = {10240, 300000, 1048576, 1048576 + 17, 12000};
  for (size_t i = 0; i < std::size(kSizes); ++i) {
    SCOPED_TRACE(kSizes[i]);
    const IPCMessage sent = Request(2010, Pattern(kSizes[i]));
    ASSERT_TRUE(
        browser.SendAsyncMessage(browser.GetMessageQueueId(), channel, peer_queue, 1, sent));
    // The caller's message is left as it was.
    EXPECT_TRUE(sent.payload == Pattern(kSizes[i]));
    EXPECT_EQ(0u, sent.large_size);
    EXPECT_EQ(-1, sent.source_queue_id);
    EXPECT_EQ(-1, sent.destination_queue_id);
    EXPECT_EQ(0, sent.sequence_number);
    // The answer, and the release of our block right behind it.
    ASSERT_TRUE(inbox.WaitForMessages(2 * i + 3, 10000));
    const std::vector<IPCMessage> messages = inbox.Messages();
    const IPCMessage& answer = messages[2 * i + 1];
    const IPCMessage& release = messages[2 * i + 2];
    ASSERT_EQ(kSizes[i], answer.large_size);
    std::string payload;
    ASSERT_TRUE(IPCMessagerImpl::ReadLargeMessage(answer, &payload));
    EXPECT_TRUE(payload == Pattern(kSizes[i]));
    ASSERT_EQ(2017, release.message_id);
    EXPECT_TRUE(browser.ReleaseLargeMessage(release.payload, peer_queue));
    ASSERT_TRUE(browser.SendAsyncMessage(browser.GetMessageQueueId(), channel, peer_queue, 1,
                                         Request(2017, answer.payload)));
  }
  EXPECT_TRUE(browser.LargeBlockNames().empty());
  EXPECT_GE(browser.FreeBlockCount(), 1u);
}

// Descriptors a peer sends with a message are closed: beside a small or a bad
// message at once, beside a large one with the last copy of the message.
TEST(IPCMessager, DescriptorsFromThePeerAreNeverKept) {
  Inbox inbox;  // outlives the messager that feeds it
  IPCMessagerImpl receiver;
  ASSERT_TRUE(receiver.Start(nullptr));
  const int32_t channel = receiver.AddListener(inbox.Receiver());
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_name = IPCMessagerImpl::SocketNameFor(receiver.GetMessageQueueId());
  memcpy(address.sun_path + 1, socket_name.data(), socket_name.size());
  const socklen_t length =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + socket_name.size());
  const int64_t own_source = static_cast<int64_t>(getpid()) << 32;
  const std::string name = NewOwnedBlockName(own_source);
  SharedMemory block;
  ASSERT_TRUE(block.CreateSealed(name, 20000));

  // Sends a message of |large_size| (the block's name as its payload when not
  // 0, "good" else) with |count| descriptors of the block beside it.
  auto send = [&](uint32_t large_size, int count, bool bad) {
    IPCMessage message = Request(bad ? 2011 : 2010, large_size ? name : "good");
    message.source_queue_id = own_source;
    message.destination_channel_id = channel;
    std::vector<uint8_t> datagram(1 + kIpcHeaderSize + message.payload.size());
    WriteIpcHeader(message, large_size, static_cast<uint32_t>(message.payload.size()),
                   datagram.data() + 1);
    memcpy(datagram.data() + 1 + kIpcHeaderSize, message.payload.data(), message.payload.size());
    iovec part{datagram.data(), datagram.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))] = {};
    msghdr header{};
    header.msg_name = &address;
    header.msg_namelen = length;
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = CMSG_SPACE(count * sizeof(int));
    cmsghdr* rights = CMSG_FIRSTHDR(&header);
    rights->cmsg_level = SOL_SOCKET;
    rights->cmsg_type = SCM_RIGHTS;
    rights->cmsg_len = CMSG_LEN(count * sizeof(int));
    const int block_fd = block.read_only_fd();
    for (int i = 0; i < count; ++i)
      memcpy(CMSG_DATA(rights) + i * sizeof(int), &block_fd, sizeof(int));
    return sendmsg(fd, &header, 0) == static_cast<ssize_t>(datagram.size());
  };
  ASSERT_TRUE(send(0, 3, false));      // a small message
  ASSERT_TRUE(send(0, 2, true));       // a bad one
  ASSERT_TRUE(send(20000, 4, false));  // a large one with more than its block
  ASSERT_TRUE(inbox.WaitForMessages(2, 5000));
  std::vector<IPCMessage> messages = inbox.Messages();
  EXPECT_EQ("good", messages[0].payload);
  EXPECT_EQ(nullptr, messages[0].block);
  ASSERT_NE(nullptr, messages[1].block);
  std::string payload;
  EXPECT_TRUE(IPCMessagerImpl::ReadLargeMessage(messages[1], &payload));
  // Ours, and the one the inbox keeps.
  EXPECT_EQ(3, OpenBlockDescriptors(name));
  receiver.Stop();
  close(fd);
}

// A peer that floods a held receive thread with descriptors fills the
// waiting messages only up to the bound of waiting blocks; the rest wait in
// the kernel, and each is closed once its message has been handed out.
TEST(IPCMessager, WaitingDescriptorsAreBounded) {
  Inbox inbox;  // outlives the messager that feeds it
  inbox.KeepMessages(false);
  IPCMessagerImpl receiver;
  ASSERT_TRUE(receiver.Start(nullptr));
  const int32_t channel = receiver.AddListener(inbox.Receiver());
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_name = IPCMessagerImpl::SocketNameFor(receiver.GetMessageQueueId());
  memcpy(address.sun_path + 1, socket_name.data(), socket_name.size());
  const socklen_t length =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + socket_name.size());
  const int64_t own_source = static_cast<int64_t>(getpid()) << 32;
  const std::string name = NewOwnedBlockName(own_source);
  SharedMemory block;
  ASSERT_TRUE(block.CreateSealed(name, 20000));
  IPCMessage message = Request(2010, name);
  message.source_queue_id = own_source;
  message.destination_channel_id = channel;
  std::vector<uint8_t> datagram(1 + kIpcHeaderSize + name.size());
  WriteIpcHeader(message, 20000, static_cast<uint32_t>(name.size()), datagram.data() + 1);
  memcpy(datagram.data() + 1 + kIpcHeaderSize, name.data(), name.size());
  auto send = [&] {
    iovec part{datagram.data(), datagram.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr header{};
    header.msg_name = &address;
    header.msg_namelen = length;
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof(control);
    cmsghdr* rights = CMSG_FIRSTHDR(&header);
    rights->cmsg_level = SOL_SOCKET;
    rights->cmsg_type = SCM_RIGHTS;
    rights->cmsg_len = CMSG_LEN(sizeof(int));
    const int block_fd = block.read_only_fd();
    memcpy(CMSG_DATA(rights), &block_fd, sizeof(int));
    return sendmsg(fd, &header, MSG_DONTWAIT) == static_cast<ssize_t>(datagram.size());
  };

  inbox.SetGate(false);
  ASSERT_TRUE(send());
  ASSERT_TRUE(inbox.WaitUntilHeldAtGate(5000));
  // Until nothing more is taken for 300 ms: the waiting messages stop at the
  // bound, then the kernel's queue fills.
  int sent = 1;
  const auto until = Clock::now() + std::chrono::seconds(10);
  auto last_taken = Clock::now();
  while (sent < 2000 && Clock::now() < until &&
         Clock::now() - last_taken < std::chrono::milliseconds(300)) {
    if (send()) {
      ++sent;
      last_taken = Clock::now();
    } else {
      ASSERT_EQ(EAGAIN, errno);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ASSERT_GE(receiver.WaitingMessageCount(), IPCMessagerImpl::kMaxWaitingBlocks);
  EXPECT_LT(static_cast<size_t>(sent), IPCMessagerImpl::kMaxWaitingBlocks + 1000);
  // Ours two, the one at the gate and the waiting ones; the reader may read
  // one batch of 8 past the bound.
  EXPECT_LE(OpenBlockDescriptors(name),
            static_cast<int>(3 + IPCMessagerImpl::kMaxWaitingBlocks + 8));
  inbox.SetGate(true);
  ASSERT_TRUE(::zarn_testing::WaitUntil(
      [&] { return inbox.Sources()[own_source] == sent; }, std::chrono::milliseconds(10000)));
  EXPECT_EQ(2, OpenBlockDescriptors(name));
  receiver.Stop();
  close(fd);
}

TEST(IPCMessager, ServantKeepsOrderUntilTheyConnect) {
  Inbox inbox;  // outlives the messagers that feed it
  auto receiver = std::make_shared<IPCMessagerImpl>();
  ASSERT_TRUE(receiver->Start(nullptr));
  const int32_t channel = receiver->AddListener(inbox.Receiver());
  auto sender = std::make_shared<IPCMessagerImpl>();
  StartOnOwnThread(sender.get());

  IPCServant servant(sender, sender->GetMessageQueueId(), 1, -1, -1);
  for (const char* text : {"1", "2", "3"})
    EXPECT_TRUE(servant.Send(Request(2010, text)));
  // Nothing left early: "4", sent after the connect, must arrive fourth.
  EXPECT_TRUE(inbox.Messages().empty());
  servant.Reconnect(sender->GetMessageQueueId(), 1, receiver->GetMessageQueueId(), channel);
  EXPECT_TRUE(servant.Send(Request(2010, "4")));
  ASSERT_TRUE(inbox.WaitForMessages(4, 5000));
  std::string order;
  for (const IPCMessage& m : inbox.Messages())
    order += m.payload;
  EXPECT_EQ("1234", order);
}

TEST(IPCMessager, SecondStartFailsAndStopLeavesNothingBehind) {
  Inbox inbox;  // outlives the messagers that feed it
  IPCMessagerImpl receiver;
  ASSERT_TRUE(receiver.Start(nullptr));
  const int32_t channel = receiver.AddListener(inbox.Receiver());
  IPCMessagerImpl sender;
  StartOnOwnThread(&sender);
  const int64_t sender_queue = sender.GetMessageQueueId();
  EXPECT_FALSE(sender.Start(nullptr));
  EXPECT_EQ(sender_queue, sender.GetMessageQueueId());
  EXPECT_TRUE(SocketNameBound(sender_queue));

  sender.OpenRemoteMessageQueue(receiver.GetMessageQueueId());
  ASSERT_TRUE(sender.SendAsyncMessage(sender_queue, 1, receiver.GetMessageQueueId(), channel,
                                      Request(2010, std::string(20000, 'p'))));
  ASSERT_TRUE(inbox.WaitForMessages(1, 5000));
  const std::string block = inbox.Messages()[0].payload;
  // Never released by the receiver: the sender holds it, and so does the
  // message the inbox keeps.
  EXPECT_EQ(std::vector<std::string>{block}, sender.LargeBlockNames());
  EXPECT_EQ(3, OpenBlockDescriptors(block));

  sender.Stop();
  EXPECT_TRUE(sender.LargeBlockNames().empty());
  EXPECT_EQ(1, OpenBlockDescriptors(block));
  EXPECT_FALSE(SocketNameBound(sender_queue));
  EXPECT_FALSE(sender.SendAsyncMessage(sender_queue, 1, receiver.GetMessageQueueId(), channel,
                                       Request(2010)));
}

TEST(IPCMessager, SendToAQueueNeverOpenedFails) {
  IPCMessagerImpl sender;
  ASSERT_TRUE(sender.Start(nullptr));
  EXPECT_FALSE(sender.SendAsyncMessage(sender.GetMessageQueueId(), 1, 12345, 1, Request(2010)));
  sender.OpenRemoteMessageQueue(12345);  // nobody has this queue
  EXPECT_FALSE(sender.SendAsyncMessage(sender.GetMessageQueueId(), 1, 12345, 1, Request(2010)));
}

TEST(IPCMessager, FullQueueFailsAfterTheDeadline) {
  Inbox inbox;  // outlives the messagers that feed it
  IPCMessagerImpl receiver;
  ASSERT_TRUE(receiver.Start(nullptr));
  inbox.KeepMessages(false);
  const int32_t channel = receiver.AddListener(inbox.Receiver());
  IPCMessagerImpl sender;
  StartOnOwnThread(&sender);
  sender.OpenRemoteMessageQueue(receiver.GetMessageQueueId());

  inbox.SetGate(false);
  int sent = 0;
  Clock::duration failed_after{};
  for (int i = 0; i < 50000; ++i) {
    const auto start = Clock::now();
    if (!sender.SendAsyncMessage(sender.GetMessageQueueId(), 1, receiver.GetMessageQueueId(),
                                 channel, Request(2010, std::string(100, 'f')))) {
      failed_after = Clock::now() - start;
      break;
    }
    ++sent;
  }
  inbox.SetGate(true);
  EXPECT_GE(sent, static_cast<int>(kMaxQueueMessages));
  EXPECT_GE(failed_after, std::chrono::milliseconds(900));
  EXPECT_LT(failed_after, std::chrono::milliseconds(3000));
}


// A receiver whose messages become tasks of one worker, which reads the
// socket itself while idle. Messages are received and handled once each in
// the order sent: while the worker is idle (on the worker), while a task holds
// it for longer than a sender's deadline (the receive thread reads in its
// place, so that no sender waits), and after it is back. A stop while the
// worker reads ends its read; tasks posted later still run.
TEST(IPCMessager, AnIdleWorkerReadsItselfAndTheReceiveThreadStandsInWhileItIsBusy) {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> received;
  std::vector<bool> received_on_worker;
  std::vector<std::string> handled;
  bool gate_open = true;
  bool holding = false;

  IPCMessagerImpl receiver;
  receiver.AcceptReceiveHelper();
  ASSERT_TRUE(receiver.Start(nullptr));
  thread::WorkerThread worker;
  worker.Start();
  ASSERT_TRUE(::zarn_testing::WaitUntil([&] { return worker.GetThreadId() != 0; }));
  const pid_t worker_tid = worker.GetThreadId();
  worker.SetIdleWork(std::make_shared<ReceiveOnIdle>(&receiver));
  const int32_t channel = receiver.AddListener([&](const IPCMessage& message) {
    const std::string payload = message.payload;
    {
      std::lock_guard<std::mutex> lock(mutex);
      received.push_back(payload);
      received_on_worker.push_back(gettid() == worker_tid);
      changed.notify_all();
    }
    worker.PostTask([&, payload] {
      std::unique_lock<std::mutex> lock(mutex);
      if (payload == "hold") {
        holding = true;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(20), [&] { return gate_open; });
      }
      handled.push_back(payload);
      changed.notify_all();
    });
    return true;
  });
  IPCMessagerImpl sender;
  StartOnOwnThread(&sender);
  sender.OpenRemoteMessageQueue(receiver.GetMessageQueueId());
  std::vector<std::string> sent;
  auto send = [&](const std::string& payload) {
    sent.push_back(payload);
    return sender.SendAsyncMessage(sender.GetMessageQueueId(), 1, receiver.GetMessageQueueId(),
                                   channel, Request(2010, payload));
  };
  auto wait_handled = [&](size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10),
                            [&] { return handled.size() >= count; });
  };
  auto on_worker_since = [&](size_t first) {
    std::lock_guard<std::mutex> lock(mutex);
    return std::count(received_on_worker.begin() + first, received_on_worker.end(), true);
  };
  // One at a time: a message sent while the worker holds the socket is read
  // on the worker. Whether it holds it depends on the machine: a worker that
  // finds its next task already queued (it was preempted after its last one
  // while the receive thread read for it) or that was not given the socket
  // back within the step leaves it to the receive thread until its next task.
  // So the rounds go on until the worker held the socket in one of them.
  auto idle_rounds = [&](const std::string& name) {
    int worker_held_it = 0;
    for (int i = 0; i < 200 && worker_held_it == 0; ++i) {
      const bool held = ::zarn_testing::WaitUntil([&] { return receiver.HelperIsReading(); },
                                                  std::chrono::milliseconds(100));
      const size_t index = sent.size();
      if (!send(name + " " + std::to_string(i)) || !wait_handled(sent.size()))
        return false;
      if (held) {
        ++worker_held_it;
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_TRUE(received_on_worker[index]) << name << " " << i;
      }
    }
    return worker_held_it > 0;
  };

  // Idle: the worker reads itself.
  EXPECT_TRUE(idle_rounds("idle"));

  // Busy: a task holds the worker; more than the kernel keeps queued follow.
  {
    std::lock_guard<std::mutex> lock(mutex);
    gate_open = false;
  }
  ASSERT_TRUE(send("hold"));
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return holding; }));
  }
  const size_t busy_from = sent.size();
  for (int i = 0; i < 60; ++i)
    ASSERT_TRUE(send("busy " + std::to_string(i)));
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10),
                                 [&] { return received.size() == sent.size(); }));
    EXPECT_EQ(handled.size(), busy_from - 1);  // the worker is still held
    gate_open = true;
    changed.notify_all();
  }
  EXPECT_EQ(0, on_worker_since(busy_from));
  ASSERT_TRUE(wait_handled(sent.size()));

  // Back: the worker asks for the socket again and reads it.
  EXPECT_TRUE(idle_rounds("back"));
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(sent, received);
    EXPECT_EQ(sent, handled);
  }

  // The worker is idle, inside its read, when the messager stops.
  ASSERT_TRUE(
      ::zarn_testing::WaitUntil([&] { return ::zarn_testing::ThreadIsAsleep(worker_tid); }));
  receiver.Stop();
  EXPECT_FALSE(receiver.ReceiveWhileIdle(-1));
  std::atomic<bool> ran{false};
  worker.PostTask([&] { ran = true; });
  EXPECT_TRUE(::zarn_testing::WaitUntil([&] { return ran.load(); }));
  worker.Stop();
}

// A message that the socket reader queues as a long receive function ends is
// still handed out: whichever thread reads for the worker looks at what is
// waiting before it waits on the socket again.
TEST(IPCMessager, WhatTheReaderQueuesAsAReceiveFunctionOfTheHelperEndsIsHandedOut) {
  std::mutex mutex;
  std::condition_variable changed;
  int received = 0;
  IPCMessagerImpl receiver;
  receiver.AcceptReceiveHelper();
  ASSERT_TRUE(receiver.Start(nullptr));
  thread::WorkerThread worker;
  worker.Start();
  worker.SetIdleWork(std::make_shared<ReceiveOnIdle>(&receiver));
  const int32_t channel = receiver.AddListener([&](const IPCMessage& message) {
    if (message.payload == "slow") {
      const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(2300);
      while (std::chrono::steady_clock::now() < until) {
      }
    }
    std::lock_guard<std::mutex> lock(mutex);
    ++received;
    changed.notify_all();
    return true;
  });
  IPCMessagerImpl sender;
  StartOnOwnThread(&sender);
  sender.OpenRemoteMessageQueue(receiver.GetMessageQueueId());
  auto send = [&](const std::string& payload) {
    return sender.SendAsyncMessage(sender.GetMessageQueueId(), 1, receiver.GetMessageQueueId(),
                                   channel, Request(2010, payload));
  };
  int stranded = 0;
  unsigned seed = 7;
  for (int round = 0; round < 3000 && stranded == 0; ++round) {
    int expected;
    {
      std::lock_guard<std::mutex> lock(mutex);
      expected = received + 2;
    }
    ASSERT_TRUE(send("slow"));
    seed = seed * 1103515245 + 12345;
    const auto gap = std::chrono::microseconds(2100 + (seed >> 16) % 300);
    const auto until = std::chrono::steady_clock::now() + gap;
    while (std::chrono::steady_clock::now() < until) {
    }
    ASSERT_TRUE(send("next"));
    std::unique_lock<std::mutex> lock(mutex);
    if (!changed.wait_for(lock, std::chrono::seconds(1), [&] { return received >= expected; }))
      ADD_FAILURE() << "stranded in round " << round << " (gap " << gap.count() << " us)", ++stranded;
  }
  EXPECT_EQ(0, stranded);
  receiver.Stop();
  worker.Stop();
}

// A child killed inside a send must never stop the browser from receiving
// from its other children.
TEST(IPCMessager, SenderKilledMidSendNeverStopsTheReceiver) {
  Inbox inbox;  // outlives the messagers that feed it
  IPCMessagerImpl browser;
  ASSERT_TRUE(browser.Start(nullptr));
  inbox.KeepMessages(false);
  const int32_t channel = browser.AddListener(inbox.Receiver());
  platform::os::SpawnOptions options;
  options.die_with_parent = true;
  auto argv_for = [&](const char* mode) {
    return std::vector<std::string>{PeerPath(), mode, std::to_string(browser.GetMessageQueueId()),
                                    std::to_string(channel)};
  };

  std::mt19937 random(20261214);
  std::uniform_int_distribution<int> kill_delay_us(0, 20000);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    // Each "before" snapshot is taken before the start it guards: a child's
    // first message may arrive before Start returns.
    const std::map<int64_t, int> before_storm = inbox.Sources();
    zarn_testing::ScopedChildProcess storm;
    options.argv = argv_for("storm");
    ASSERT_EQ(0, storm.Start(options));
    int64_t storm_queue = -1;
    ASSERT_TRUE(inbox.WaitForOtherSource(before_storm, &storm_queue, 5000));
    std::this_thread::sleep_for(std::chrono::microseconds(kill_delay_us(random)));
    storm.Kill();

    const std::map<int64_t, int> before = inbox.Sources();
    zarn_testing::ScopedChildProcess second;
    options.argv = argv_for("ticks");
    ASSERT_EQ(0, second.Start(options));
    int64_t second_queue = -1;
    ASSERT_TRUE(inbox.WaitForOtherSource(before, &second_queue, 5000));
    EXPECT_EQ(second.pid(), second_queue >> 32);
    second.Kill();
  }
}

}  // namespace
}  // namespace ipc
}  // namespace vorla_extension
