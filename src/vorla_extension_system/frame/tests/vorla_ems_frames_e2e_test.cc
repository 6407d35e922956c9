// Frames across processes: a real zarnclient child runs the frame pusher,
// whose frames reach a recording page provider in this process through the
// frame host. The provider reads each block through the descriptor that came
// beside its announcement and checks every sample; blocks come back with 2007
// and are reused; no block is ever in /dev/shm, so no other process can open
// one by name, and nothing of the child is left behind after an orderly end
// or a kill.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "platform/cef/ems_provider.h"
#include "src/vorla_extension_system/ipc/owned_block_name.h"
#include "src/vorla_extension_system/frame/i420_block_layout.h"
#include "src/vorla_extension_system/frame/tests/frame_child_harness.h"
#include "src/vorla_extension_system/frame/vorla_ems_player_client_host.h"
#include "src/vorla_extension_system/ipc/shared_memory.h"
#include "testing/plugins/frame_pusher/synthetic_frame.h"
#include "testing/support/i420_frame_provider.h"

namespace vorla_extension {
namespace {

using platform::cef::RefPtr;

bool ExistsInShm(const std::string& name) {
  struct stat st;
  return stat(("/dev/shm/" + name).c_str(), &st) == 0;
}

// The sample the block picture of a |width| x |height| source frame at
// |rotation| holds at (x, y) of |plane| (the plug-in's picture turned
// clockwise for 90).
uint8_t
ExpectedSample(int plane, int x, int y, int width, int height, int rotation, uint32_t picture) {
  const int sw = plane == 0 ? width : (width + 1) / 2;
  const int sh = plane == 0 ? height : (height + 1) / 2;
  int sx = x, sy = y;
  if (rotation == 90) {
    sx = y;
    sy = sh - 1 - x;
  } else if (rotation == 270) {
    sx = sw - 1 - y;
    sy = x;
  }
  return ::zarn_testing::SyntheticSample(plane, sx, sy, picture);
}

// Reads each frame's block through the descriptor its release callback holds,
// checks it against the stream's source picture and lets go of it from its
// own thread shortly after.
class CheckingProvider : public zarn_testing::I420FrameProvider {
 public:
  struct Stream {
    int width = 0, height = 0, rotation = 0;
  };

  CheckingProvider() : releaser_([this] { ReleaseLoop(); }) {}
  ~CheckingProvider() override {
    {
      std::lock_guard<std::mutex> guard(lock_);
      stopping_ = true;
    }
    changed_.notify_all();
    releaser_.join();
  }

  void AddStream(const std::string& path, Stream stream) { streams_[path] = stream; }

  int OnI420Frame(const char*,
                  int,
                  const char* path,
                  int path_length,
                  const uint8_t*,
                  const uint8_t*,
                  const uint8_t*,
                  int,
                  int,
                  int,
                  int width,
                  int height,
                  float,
                  int rotation,
                  int64_t,
                  int frame_number,
                  const char* block_name,
                  const char* extension_name,
                  CefEmsBufferReleaseCallback* release) override {
    const std::string stream_path(path, static_cast<size_t>(path_length));
    const std::string block(block_name ? block_name : "");
    const Stream& stream = streams_.at(stream_path);
    bool good =
        rotation == 0 && std::string(extension_name ? extension_name : "") == "frame_pusher";
    I420BlockLayout layout;
    good = good && ComputeI420BlockLayout(stream.width, stream.height, stream.rotation, &layout) &&
           layout.width == width && layout.height == height;
    std::string copy;
    good = good && release &&
           SharedMemory::ReadSealed(release->block_descriptor(),
                                    static_cast<size_t>(layout.total_size()), &copy);
    if (good) {
      const uint8_t* bytes = reinterpret_cast<const uint8_t*>(copy.data());
      const uint32_t picture = static_cast<uint32_t>(frame_number) % ::zarn_testing::kSyntheticPictures;
      const uint8_t* planes[3] = {bytes, bytes + layout.y_size(),
                                  bytes + layout.y_size() + layout.chroma_size()};
      for (int p = 0; p < 3 && good; ++p) {
        const int dw = p == 0 ? layout.width : layout.chroma_width;
        const int dh = p == 0 ? layout.height : layout.chroma_height;
        for (int y = 0; y < dh && good; ++y) {
          for (int x = 0; x < dw; ++x) {
            if (planes[p][static_cast<size_t>(y) * dw + x] !=
                ExpectedSample(p, x, y, stream.width, stream.height, stream.rotation, picture)) {
              good = false;
              break;
            }
          }
        }
      }
    }
    std::lock_guard<std::mutex> guard(lock_);
    ++frames_[stream_path];
    if (!good)
      ++bad_frames_;
    blocks_.insert(block);
    pending_.push_back({block, release});
    changed_.notify_all();
    return 1;
  }

  // Checking every sample of a full-HD frame is slow under a sanitizer: the
  // wait fails only when no frame of |path| has come for 30 s, not when all
  // of them together take longer.
  bool WaitForFrames(const std::string& path, int count) {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
      const int seen = frames_[path];
      if (seen >= count)
        return true;
      if (!changed_.wait_for(guard, std::chrono::seconds(30),
                             [&] { return frames_[path] > seen; }))
        return false;
    }
  }
  bool WaitForReleases() {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, std::chrono::seconds(10), [&] { return pending_.empty(); });
  }
  int frames(const std::string& path) {
    std::lock_guard<std::mutex> guard(lock_);
    return frames_[path];
  }
  int bad_frames() {
    std::lock_guard<std::mutex> guard(lock_);
    return bad_frames_;
  }
  std::set<std::string> blocks() {
    std::lock_guard<std::mutex> guard(lock_);
    return blocks_;
  }

 private:
  struct Pending {
    std::string block;
    RefPtr<CefEmsBufferReleaseCallback> release;
  };

  void ReleaseLoop() {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
      changed_.wait(guard, [&] { return stopping_ || !pending_.empty(); });
      if (stopping_)
        return;
      Pending next = std::move(pending_.front());
      guard.unlock();
      next.release->OnBufferRelease(next.block.c_str(), static_cast<int>(next.block.size()),
                                    "frame_pusher", 12);
      guard.lock();
      pending_.pop_front();
      changed_.notify_all();
    }
  }

  std::map<std::string, Stream> streams_;  // set before frames flow
  std::mutex lock_;
  std::condition_variable changed_;
  std::map<std::string, int> frames_;
  int bad_frames_ = 0;
  std::set<std::string> blocks_;
  std::deque<Pending> pending_;
  bool stopping_ = false;
  std::thread releaser_;
};

class FramesAcrossProcessesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    provider_ = std::make_shared<CheckingProvider>();
    provider_->AddStream("upright", {1920, 1080, 0});
    provider_->AddStream("turned", {641, 481, 90});
    platform::cef::SetEmsProvider(provider_);
    std::string error;
    ASSERT_TRUE(harness_.Start(&error)) << error;
  }
  void TearDown() override { platform::cef::SetEmsProvider(nullptr); }

  // Each stream sends a fixed number of frames, far fewer than the pool's
  // limit, so no frame is refused however slowly this side takes them.
  void StartStreams() {
    std::string answer;
    ASSERT_TRUE(harness_.Call(
        "StartFrames",
        R"({"path":"upright","width":1920,"height":1080,"rotation":0,"fps":10,"count":20})",
        &answer))
        << answer;
    ASSERT_TRUE(harness_.Call(
        "StartFrames",
        R"({"path":"turned","width":641,"height":481,"rotation":90,"fps":20,"count":20})", &answer))
        << answer;
  }

  void WaitUntilEveryBlockIsBack() {
    ASSERT_TRUE(provider_->WaitForReleases());
    bool all_back = false;
    for (int i = 0; i < 1000 && !all_back; ++i) {
      all_back = harness_.frame_host()->OutstandingBlockCount() == 0;
      if (!all_back)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(all_back);
  }

  std::shared_ptr<CheckingProvider> provider_;
  FrameChildHarness harness_;
};

TEST_F(FramesAcrossProcessesTest, FramesArriveIntactAndBlocksComeBackForReuse) {
  StartStreams();
  ASSERT_TRUE(provider_->WaitForFrames("upright", 20));
  ASSERT_TRUE(provider_->WaitForFrames("turned", 20));
  // The child's blocks (its pool still holds every one) have no name in the
  // file system: this process, another of the same user, cannot open one.
  const std::set<std::string> seen = provider_->blocks();
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(ipc::ListOwnedBlockNames(harness_.child_queue_id()).empty());
  for (const std::string& block : seen) {
    EXPECT_FALSE(ExistsInShm(block)) << block;
    errno = 0;
    EXPECT_EQ(-1, shm_open(("/" + block).c_str(), O_RDONLY, 0)) << block;
    EXPECT_EQ(ENOENT, errno) << block;
  }
  std::string stats;
  ASSERT_TRUE(harness_.Call("StopFrames", "{}", &stats));
  EXPECT_EQ("{\"refused\":0,\"sent\":40}", stats);
  EXPECT_EQ(0, provider_->bad_frames());
  WaitUntilEveryBlockIsBack();

  // Every block is back in the child's pool (its 2007s went ahead of each
  // request), and each fits a small frame, so ten more frames make no new
  // block. They go one at a time, each after the last one's block is back: a
  // burst could outrun this side's releases and rightly need another block.
  const std::set<std::string> blocks = provider_->blocks();
  for (int n = 1; n <= 10; ++n) {
    ASSERT_TRUE(harness_.Call(
        "StartFrames",
        R"({"path":"turned","width":641,"height":481,"rotation":90,"fps":50,"count":1})",
        &stats));
    ASSERT_TRUE(provider_->WaitForFrames("turned", 20 + n));
    WaitUntilEveryBlockIsBack();
  }
  EXPECT_EQ(blocks, provider_->blocks());
  EXPECT_EQ(0, provider_->bad_frames());

  // The child's orderly end leaves nothing behind.
  EXPECT_EQ(0, harness_.Quit());
  for (const std::string& block : blocks)
    EXPECT_FALSE(ExistsInShm(block)) << block;
  EXPECT_TRUE(ipc::ListOwnedBlockNames(harness_.child_queue_id()).empty());
}

// A child killed while it streams cannot remove anything, and needs not: its
// blocks were never in /dev/shm and went with their last descriptors.
TEST_F(FramesAcrossProcessesTest, AKilledChildLeavesNoBlockBehind) {
  std::string answer;
  ASSERT_TRUE(harness_.Call(
      "StartFrames", R"({"path":"upright","width":1920,"height":1080,"rotation":0,"fps":30})",
      &answer));
  ASSERT_TRUE(harness_.Call("StartFrames",
                            R"({"path":"turned","width":641,"height":481,"rotation":90,"fps":60})",
                            &answer));
  ASSERT_TRUE(provider_->WaitForFrames("upright", 10));
  ASSERT_TRUE(provider_->WaitForFrames("turned", 10));
  harness_.KillChild();
  ASSERT_TRUE(provider_->WaitForReleases());
  EXPECT_EQ(0, provider_->bad_frames());
  EXPECT_TRUE(ipc::ListOwnedBlockNames(harness_.child_queue_id()).empty());
  for (const std::string& block : provider_->blocks())
    EXPECT_FALSE(ExistsInShm(block)) << block;
}

}  // namespace
}  // namespace vorla_extension
