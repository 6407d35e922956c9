// The browser's frame host with real sealed blocks handed over as
// descriptors, a real IO task thread and a recording page provider: what
// reaches the provider, when the block goes back with a 2007, and what is
// refused.
#include "src/vorla_extension_system/frame/vorla_ems_player_client_host.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/cef/ems_provider.h"
#include "platform/cef/task_runner.h"
#include "platform/cef/task_thread.h"
#include "src/logging/logging.h"
#include "src/settings/core_settings.h"
#include "src/vorla_extension_system/ipc/owned_block_name.h"
#include "src/vorla_extension_system/ipc/ipc_content_io.h"
#include "src/vorla_extension_system/ipc/shared_memory.h"
#include "testing/support/temp_folder.h"
#include "testing/support/i420_frame_provider.h"

namespace vorla_extension {
namespace {

using platform::cef::RefPtr;
constexpr auto kWait = std::chrono::seconds(10);

bool ExistsInShm(const std::string& name) {
  struct stat st;
  return stat(("/dev/shm/" + name).c_str(), &st) == 0;
}

struct ProviderCall {
  std::string provider, path, block, extension;
  int width = 0, height = 0, rotation = -1;
  bool planes_null = false;
  uint8_t first_byte = 0;
  RefPtr<CefEmsBufferReleaseCallback> release;
};

// Takes |references| references to each frame and reads its block through the
// descriptor the release callback holds, as the page provider does.
class RecordingProvider : public zarn_testing::I420FrameProvider {
 public:
  int OnI420Frame(const char* provider,
                  int provider_length,
                  const char* path,
                  int path_length,
                  const uint8_t* y,
                  const uint8_t* u,
                  const uint8_t* v,
                  int,
                  int,
                  int,
                  int width,
                  int height,
                  float,
                  int rotation,
                  int64_t,
                  int,
                  const char* block_name,
                  const char* extension_name,
                  CefEmsBufferReleaseCallback* release) override {
    ProviderCall call;
    call.provider.assign(provider, static_cast<size_t>(provider_length));
    call.path.assign(path, static_cast<size_t>(path_length));
    call.block = block_name ? block_name : "";
    call.extension = extension_name ? extension_name : "";
    call.width = width;
    call.height = height;
    call.rotation = rotation;
    call.planes_null = !y && !u && !v;
    call.release = release;
    if (release && release->block_descriptor() >= 0 &&
        pread(release->block_descriptor(), &call.first_byte, 1, 0) != 1)
      call.first_byte = 0;
    std::lock_guard<std::mutex> guard(lock);
    calls.push_back(call);
    changed.notify_all();
    return references;
  }

  bool WaitForCalls(size_t count) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, kWait, [&] { return calls.size() >= count; });
  }

  std::mutex lock;
  std::condition_variable changed;
  std::vector<ProviderCall> calls;
  int references = 0;
};

struct Sent {
  std::string extension;
  std::string block;
  uint32_t priority = 0;
};

class VorlaEMSPlayerClientHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    io_ = platform::cef::TaskThread::Create("io");
    platform::cef::SetThreadTaskRunner(platform::cef::TID_IO, io_->GetTaskRunner());
    provider_ = std::make_shared<RecordingProvider>();
    platform::cef::SetEmsProvider(provider_);
    host_ = new VorlaEMSPlayerClientHost(
        [this](const std::string& extension, const ipc::IPCMessage& message) {
          ipc::content::ContentVideoFrameFree body;
          EXPECT_EQ(ipc::kMessageClassAnswer, message.message_class);
          EXPECT_EQ(2007, message.message_id);
          EXPECT_TRUE(ipc::ReadBody(message.payload, &body));
          std::lock_guard<std::mutex> guard(lock_);
          sent_.push_back({extension, body.shm_id, message.priority});
          changed_.notify_all();
          return true;
        });
  }

  void TearDown() override {
    for (const auto& entry : unsealed_)
      close(entry.second);
    host_ = nullptr;
    platform::cef::SetEmsProvider(nullptr);
    platform::cef::SetThreadTaskRunner(platform::cef::TID_IO, nullptr);
    io_->Stop();
  }

  // A block of the "child" (queue kChildQueue unless named otherwise) of
  // |bytes| bytes.
  std::string MakeBlock(uint32_t bytes,
                        const std::string& name = ipc::NewOwnedBlockName(kChildQueue)) {
    auto block = std::make_unique<SharedMemory>();
    EXPECT_TRUE(block->CreateSealed(name, bytes));
    EXPECT_TRUE(block->Map(bytes));
    static_cast<uint8_t*>(block->memory())[0] = 0x5a;
    blocks_[name] = std::move(block);
    return name;
  }
  // A block its maker could still shrink: anonymous, of |bytes| bytes, and
  // not sealed.
  std::string MakeUnsealedBlock(uint32_t bytes) {
    const std::string name = ipc::NewOwnedBlockName(kChildQueue);
    const int fd = memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(0, ftruncate(fd, bytes));
    unsealed_[name] = fd;
    return name;
  }

  static constexpr int64_t kChildQueue = 77;

  ipc::IPCMessage FrameMessage(const std::string& block,
                               int width,
                               int height,
                               int64_t queue_id = kChildQueue) {
    ipc::content::ContentVideoFrameAvailable body;
    body.provider_name = "prov";
    body.path = "stream-1";
    body.width = width;
    body.height = height;
    body.frame_rate = 30;
    body.shm_id = block;
    body.extension_name = "pusher";
    ipc::IPCMessage message;
    EXPECT_TRUE(ipc::BuildVideoFrameAvailable(body, &message));
    message.source_queue_id = queue_id;
    // The block's descriptor travels beside the message, as the messager
    // hands it over.
    int fd = -1;
    if (blocks_.count(block))
      fd = blocks_[block]->read_only_fd();
    else if (unsealed_.count(block))
      fd = unsealed_[block];
    if (fd >= 0)
      message.block = std::make_shared<const ipc::ReceivedBlock>(dup(fd));
    return message;
  }

  bool WaitForSent(size_t count) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, kWait, [&] { return sent_.size() >= count; });
  }
  size_t SentCount() {
    std::lock_guard<std::mutex> guard(lock_);
    return sent_.size();
  }
  // Lets every task queued on the IO thread so far run.
  void DrainIo() {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    platform::cef::PostTask(platform::cef::TID_IO, [&] {
      std::lock_guard<std::mutex> guard(m);
      done = true;
      cv.notify_all();
    });
    std::unique_lock<std::mutex> guard(m);
    ASSERT_TRUE(cv.wait_for(guard, kWait, [&] { return done; }));
  }

  RefPtr<platform::cef::TaskThread> io_;
  std::shared_ptr<RecordingProvider> provider_;
  RefPtr<VorlaEMSPlayerClientHost> host_;
  std::map<std::string, std::unique_ptr<SharedMemory>> blocks_;
  std::map<std::string, int> unsealed_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Sent> sent_;
};

// The provider gets the block's name and reads the block through the
// descriptor that came beside the message; nothing is in /dev/shm.
TEST_F(VorlaEMSPlayerClientHostTest, ProviderGetsTheBlockByDescriptorUprightAndUncopied) {
  provider_->references = 1;
  const std::string block = MakeBlock(480 * 640 * 3 / 2);
  EXPECT_TRUE(host_->OnMessageReceived(FrameMessage(block, 480, 640)));
  ASSERT_TRUE(provider_->WaitForCalls(1));
  const ProviderCall& call = provider_->calls[0];
  EXPECT_EQ("prov", call.provider);
  EXPECT_EQ("stream-1", call.path);
  EXPECT_EQ(block, call.block);
  EXPECT_EQ("pusher", call.extension);
  EXPECT_EQ(480, call.width);
  EXPECT_EQ(640, call.height);
  EXPECT_EQ(0, call.rotation);
  EXPECT_TRUE(call.planes_null);
  EXPECT_EQ(0x5a, call.first_byte);
  EXPECT_TRUE(call.release);
  EXPECT_FALSE(ExistsInShm(block));
  // Other messages are not the frame host's.
  ipc::IPCMessage answer;
  answer.message_class = ipc::kMessageClassAnswer;
  answer.message_id = 2009;
  EXPECT_FALSE(host_->OnMessageReceived(answer));
}

// Nothing referenced: the block goes back at once, at priority 1, to the
// process of the extension that sent it.
TEST_F(VorlaEMSPlayerClientHostTest, UnreferencedFrameGoesBackAtOnce) {
  provider_->references = 0;
  const std::string block = MakeBlock(64 * 64 * 3 / 2);
  host_->OnMessageReceived(FrameMessage(block, 64, 64));
  ASSERT_TRUE(WaitForSent(1));
  EXPECT_EQ("pusher", sent_[0].extension);
  EXPECT_EQ(block, sent_[0].block);
  EXPECT_EQ(1u, sent_[0].priority);
  EXPECT_EQ(0u, host_->OutstandingBlockCount());
}

// Two references: the block goes back after the second release, once, even
// when the releases come from other threads; a release of an unknown name is
// ignored.
TEST_F(VorlaEMSPlayerClientHostTest, LastReleaseGivesTheBlockBack) {
  provider_->references = 2;
  const std::string block = MakeBlock(64 * 64 * 3 / 2);
  host_->OnMessageReceived(FrameMessage(block, 64, 64));
  ASSERT_TRUE(provider_->WaitForCalls(1));
  DrainIo();
  EXPECT_EQ(1u, host_->OutstandingBlockCount());
  RefPtr<CefEmsBufferReleaseCallback> release = provider_->calls[0].release;

  release->OnBufferRelease("nope", 4, "pusher", 6);
  std::thread([&] { release->OnBufferRelease(block.c_str(), 36, "pusher", 6); }).join();
  DrainIo();
  EXPECT_EQ(0u, SentCount());
  EXPECT_EQ(1u, host_->OutstandingBlockCount());

  std::thread([&] { release->OnBufferRelease(block.c_str(), 36, "other", 5); }).join();
  ASSERT_TRUE(WaitForSent(1));
  DrainIo();
  EXPECT_EQ(block, sent_[0].block);
  EXPECT_EQ("pusher", sent_[0].extension);  // the sender's, not the provider's text
  EXPECT_EQ(1u, sent_[0].priority);
  EXPECT_EQ(0u, host_->OutstandingBlockCount());

  // A further release of the same block finds nothing and sends nothing.
  release->OnBufferRelease(block.c_str(), 36, "pusher", 6);
  DrainIo();
  EXPECT_EQ(1u, SentCount());

  // The provider may keep the callback longer than the host lives.
  host_ = nullptr;
  release->OnBufferRelease(block.c_str(), 36, "pusher", 6);
  DrainIo();
}

// Frames that do not fit their block, or whose block is not sealed against
// shrinking or did not come as a descriptor, never reach the provider; a
// block of the child's pool goes back, a name that cannot be one is only
// dropped.
TEST_F(VorlaEMSPlayerClientHostTest, FramesThatDoNotFitTheirBlockAreRefused) {
  provider_->references = 1;
  // Blocks are made in 64 KiB steps, so "too small" must pass a step.
  const std::string small = MakeBlock(320 * 240 * 3 / 2);
  const std::string unmade = ipc::NewOwnedBlockName(kChildQueue);
  const std::string unsealed = MakeUnsealedBlock(64 * 64 * 3 / 2);
  const std::string others = MakeBlock(64 * 64 * 3 / 2, ipc::NewOwnedBlockName(kChildQueue + 1));
  struct Case {
    const char* name;
    std::string block;
    int width, height;
    bool given_back;
  } const kCases[] = {
      {"undersized block", small, 640, 480, true},
      {"block without a descriptor", unmade, 64, 64, true},
      {"block not sealed against shrinking", unsealed, 64, 64, true},
      {"zero width", small, 0, 240, true},
      {"side past the limit", small, 16385, 1, true},
      {"huge sides", small, 16384, 16384, true},
      {"name that is no block name", "../../etc/passwd", 64, 64, false},
      {"another child's block", others, 64, 64, false},
      {"a block named after no child", NewUuidBlockName(), 64, 64, false},
      {"upper-case name", "ABCDEF01-0000-4000-8000-000000000000", 64, 64, false},
  };
  size_t expected_sent = 0;
  for (const Case& c : kCases) {
    host_->OnMessageReceived(FrameMessage(c.block, c.width, c.height));
    DrainIo();
    if (c.given_back) {
      ++expected_sent;
      ASSERT_TRUE(WaitForSent(expected_sent)) << c.name;
      EXPECT_EQ(c.block, sent_.back().block) << c.name;
      EXPECT_EQ(1u, sent_.back().priority) << c.name;
    }
    EXPECT_EQ(expected_sent, SentCount()) << c.name;
  }
  EXPECT_TRUE(provider_->calls.empty());
  // The same block announced at the size it holds is taken.
  host_->OnMessageReceived(FrameMessage(small, 320, 240));
  ASSERT_TRUE(provider_->WaitForCalls(1));
}

// A child that sends frames faster than the IO thread takes them cannot make
// the browser hold their descriptors without bound: past kMaxWaitingFrames a
// frame goes back at once, unshown, and every one goes back in the end.
TEST_F(VorlaEMSPlayerClientHostTest, FramesWaitingForTheIoThreadAreBounded) {
  provider_->references = 0;
  const std::string block = MakeBlock(64 * 64 * 3 / 2);
  std::mutex m;
  std::condition_variable cv;
  bool go = false;
  platform::cef::PostTask(platform::cef::TID_IO, [&] {
    std::unique_lock<std::mutex> guard(m);
    cv.wait(guard, [&] { return go; });
  });
  constexpr size_t kFrames = VorlaEMSPlayerClientHost::kMaxWaitingFrames + 36;
  for (size_t i = 0; i < kFrames; ++i)
    host_->OnMessageReceived(FrameMessage(block, 64, 64));
  // Given back from the receiving thread itself, while the IO thread waits.
  EXPECT_EQ(kFrames - VorlaEMSPlayerClientHost::kMaxWaitingFrames, SentCount());
  {
    std::lock_guard<std::mutex> guard(m);
    go = true;
  }
  cv.notify_all();
  ASSERT_TRUE(WaitForSent(kFrames));
  DrainIo();
  EXPECT_EQ(VorlaEMSPlayerClientHost::kMaxWaitingFrames, provider_->calls.size());
  // The bound is free again.
  host_->OnMessageReceived(FrameMessage(block, 64, 64));
  ASSERT_TRUE(provider_->WaitForCalls(VorlaEMSPlayerClientHost::kMaxWaitingFrames + 1));
}

// Frames of this process go straight to the provider, planes and all, with
// no block; a null argument is refused.
TEST_F(VorlaEMSPlayerClientHostTest, DirectFramesGoStraightToTheProvider) {
  provider_->references = 7;
  const uint8_t plane[16] = {0x33};
  struct Case {
    const char* name;
    const char* provider;
    const char* path;
    const uint8_t *y, *u, *v;
    int result;
  } const kCases[] = {
      {"legal frame", "prov", "p", plane, plane, plane, 7},
      {"null provider", nullptr, "p", plane, plane, plane, -1},
      {"null path", "prov", nullptr, plane, plane, plane, -1},
      {"null y", "prov", "p", nullptr, plane, plane, -1},
      {"null u", "prov", "p", plane, nullptr, plane, -1},
      {"null v", "prov", "p", plane, plane, nullptr, -1},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.result, host_->OnIncomingCapturedI420Data(c.provider, 4, c.path, 1, c.y, c.u, c.v,
                                                          4, 2, 2, 4, 4, 30.0f, 90, 0, 0, "x"))
        << c.name;
  }
  ASSERT_EQ(1u, provider_->calls.size());
  EXPECT_FALSE(provider_->calls[0].planes_null);
  EXPECT_EQ(90, provider_->calls[0].rotation);
  EXPECT_EQ("", provider_->calls[0].block);
  EXPECT_FALSE(provider_->calls[0].release);
  EXPECT_EQ(0u, SentCount());
}

// The refusals and the stray release leave a reason in the log.
TEST_F(VorlaEMSPlayerClientHostTest, RefusalsAndStrayReleasesAreLogged) {
  ::zarn_testing::TempFolder folder;
  settings::CoreSettings core;
  core.tn = "edu";
  core.data_folder = folder.path();
  settings::SetCoreSettings(core);
  logging::InitLogging("debug");

  provider_->references = 1;
  const std::string small = MakeBlock(320 * 240 * 3 / 2);
  host_->OnMessageReceived(FrameMessage(small, 640, 480));
  host_->OnShmReleaseCallback("4a0c1d2e-0000-4000-8000-000000000000", "pusher");
  DrainIo();
  ASSERT_TRUE(WaitForSent(1));

  logging::ShutdownLogging();
  spdlog::drop_all();
  settings::SetCoreSettings(settings::CoreSettings());
  std::ifstream file(folder.path() + "/zarnclient/tarvolesk/logs/edu/" +
                     logging::MakeLogFileName(logging::kMainFileStem));
  std::stringstream text;
  text << file.rdbuf();
  const std::string log = text.str();
  EXPECT_NE(log.find("refused a 640x480 frame in shm_id:" + small), std::string::npos) << log;
  EXPECT_NE(log.find("[VorlaEMSPlayerClientHost::OnShmReleaseCallback] Couldn't find "
                     "shm_id:4a0c1d2e-0000-4000-8000-000000000000 from shm_id_to_refcount_map_"),
            std::string::npos)
      << log;
}

}  // namespace
}  // namespace vorla_extension
