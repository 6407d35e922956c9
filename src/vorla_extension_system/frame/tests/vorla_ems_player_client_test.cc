// The child's frame path with real sealed blocks: what a frame becomes in its
// block and in its 2008 (the block's descriptor beside it), the refusals, and
// the pool's reuse, limit and sweep under an injected clock.
#include "src/vorla_extension_system/frame/vorla_ems_player_client.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "src/vorla_extension_system/ipc/owned_block_name.h"
#include "src/vorla_extension_system/frame/i420_block_layout.h"
#include "src/vorla_extension_system/frame/shared_memory_pool.h"
#include "src/vorla_extension_system/ipc/ipc_content_io.h"
#include "src/vorla_extension_system/ipc/shared_memory.h"
#include "platform/os/sealed_block.h"
#include "testing/plugins/frame_pusher/synthetic_frame.h"
#include "testing/support/fake_clock.h"
#include "testing/support/media_listeners.h"

namespace vorla_extension {
namespace {

bool ExistsInShm(const std::string& name) {
  struct stat st;
  return stat(("/dev/shm/" + name).c_str(), &st) == 0;
}

// What the test's "browser" got: every 2008 body, in order.
class SentFrames {
 public:
  bool Send(const ipc::IPCMessage& message) {
    if (fail)
      return false;
    ipc::content::ContentVideoFrameAvailable body;
    EXPECT_EQ(ipc::kMessageClassAnswer, message.message_class);
    EXPECT_EQ(2008, message.message_id);
    EXPECT_EQ(0u, message.priority);
    EXPECT_TRUE(ipc::ReadBody(message.payload, &body));
    // The block goes beside the message as its read-only descriptor; the
    // "browser" keeps its own copy, as the socket would hand it over.
    EXPECT_TRUE(message.handed_block);
    std::shared_ptr<const ipc::ReceivedBlock> block;
    if (message.handed_block) {
      EXPECT_EQ(body.shm_id, message.handed_block->name());
      block = std::make_shared<const ipc::ReceivedBlock>(
          fcntl(message.handed_block->read_only_fd(), F_DUPFD_CLOEXEC, 0));
    }
    std::lock_guard<std::mutex> guard(lock);
    frames.push_back(body);
    blocks.push_back(block);
    return true;
  }
  std::mutex lock;
  std::vector<ipc::content::ContentVideoFrameAvailable> frames;
  std::vector<std::shared_ptr<const ipc::ReceivedBlock>> blocks;
  bool fail = false;
};

class VorlaEMSPlayerClientTest : public ::testing::Test {
 protected:
  VorlaEMSPlayerClientTest()
      : pool_(std::make_shared<SharedMemoryPool>(&clock_)),
        client_([this](const ipc::IPCMessage& m) { return sent_.Send(m); }, pool_) {}

  int Push(const ::zarn_testing::SyntheticI420Frame& f, int rotation, const char* path = "-1") {
    return client_.OnIncomingCapturedI420Data("prov", 4, path, static_cast<int>(strlen(path)),
                                              f.y.data(), f.u.data(), f.v.data(), f.width,
                                              f.chroma_width(), f.chroma_width(), f.width, f.height,
                                              25.0f, rotation, 64, 32, "pusher");
  }
  int PushSize(int width, int height, int rotation) {
    ::zarn_testing::SyntheticI420Frame frame;
    frame.Fill(width, height, 0);
    return Push(frame, rotation);
  }
  void GiveBack(const std::string& name) {
    ipc::content::ContentVideoFrameFree body;
    body.shm_id = name;
    ipc::IPCMessage message;
    ASSERT_TRUE(ipc::BuildVideoFrameFree(body, &message));
    EXPECT_TRUE(client_.OnMessageReceived(message));
  }
  const ipc::content::ContentVideoFrameAvailable& Last() { return sent_.frames.back(); }

  ::zarn_testing::FakeClock clock_;
  std::shared_ptr<SharedMemoryPool> pool_;
  SentFrames sent_;
  VorlaEMSPlayerClient client_;
};

// Sizes of the block picture, and what 2008 says about it.
TEST_F(VorlaEMSPlayerClientTest, BlockPictureSizeAndAnnouncedSize) {
  struct Case {
    int width, height, rotation;
    int announced_width, announced_height;
    int64_t bytes;
  } const kCases[] = {
      {640, 480, 0, 640, 480, 460800},
      {640, 480, 90, 480, 640, 460800},
      {640, 480, 270, 480, 640, 460800},
      {640, 480, 180, 640, 480, 460800},
      {641, 481, 0, 641, 481, 641 * 481 + 2 * 321 * 241},
      {641, 481, 90, 481, 641, 641 * 481 + 2 * 321 * 241},
      {16384, 1, 0, 16384, 1, 16384 + 2 * 8192},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " rot " +
                 std::to_string(c.rotation));
    ASSERT_EQ(0, PushSize(c.width, c.height, c.rotation));
    const auto& frame = Last();
    EXPECT_EQ(c.announced_width, frame.width);
    EXPECT_EQ(c.announced_height, frame.height);
    EXPECT_EQ("prov", frame.provider_name);
    EXPECT_EQ("-1", frame.path);
    EXPECT_EQ(25.0f, frame.frame_rate);
    EXPECT_EQ(64, frame.reserved64);
    EXPECT_EQ(32, frame.reserved32);
    EXPECT_EQ("pusher", frame.extension_name);
    EXPECT_TRUE(IsUuidBlockName(frame.shm_id));
    // Sealed, large enough, and nowhere in /dev/shm.
    ASSERT_TRUE(sent_.blocks.back());
    EXPECT_TRUE(platform::os::IsSealedBlock(sent_.blocks.back()->fd(),
                                            static_cast<size_t>(c.bytes)));
    EXPECT_FALSE(ExistsInShm(frame.shm_id));
    // Each block is new (nothing given back yet), so it was made for exactly
    // this picture.
    I420BlockLayout layout;
    ASSERT_TRUE(ComputeI420BlockLayout(c.width, c.height, c.rotation, &layout));
    EXPECT_EQ(c.bytes, layout.total_size());
  }
  EXPECT_EQ(std::size(kCases), pool_->used_count());
}

// The picture in the block, read back through the descriptor handed over and
// compared with the source turned by hand.
TEST_F(VorlaEMSPlayerClientTest, BlockHoldsTheTurnedOrMirroredPicture) {
  enum Turn { kCopy, kRight, kHalf, kLeft, kMirror };
  struct Case {
    int rotation;
    Turn turn;
  } const kCases[] = {
      {0, kCopy},   {90, kRight}, {180, kHalf},   {270, kLeft},   {45, kCopy},
      {360, kCopy}, {-90, kCopy}, {361, kMirror}, {720, kMirror},
  };
  const int w = 7, h = 5;  // odd sides: chroma planes round up
  ::zarn_testing::SyntheticI420Frame source;
  source.Fill(w, h, 3);
  for (const Case& c : kCases) {
    SCOPED_TRACE("rotation " + std::to_string(c.rotation));
    ASSERT_EQ(0, Push(source, c.rotation));
    const auto& frame = Last();
    const bool swapped = c.turn == kRight || c.turn == kLeft;
    ASSERT_EQ(swapped ? h : w, frame.width);
    ASSERT_EQ(swapped ? w : h, frame.height);
    I420BlockLayout layout;
    ASSERT_TRUE(ComputeI420BlockLayout(frame.width, frame.height, 0, &layout));
    std::string copy;
    ASSERT_TRUE(sent_.blocks.back());
    ASSERT_TRUE(SharedMemory::ReadSealed(sent_.blocks.back()->fd(),
                                         static_cast<size_t>(layout.total_size()), &copy));
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(copy.data());
    const uint8_t* planes[3] = {bytes, bytes + layout.y_size(),
                                bytes + layout.y_size() + layout.chroma_size()};
    const std::vector<uint8_t>* src_planes[3] = {&source.y, &source.u, &source.v};
    for (int p = 0; p < 3; ++p) {
      const int sw = p == 0 ? w : source.chroma_width();
      const int sh = p == 0 ? h : source.chroma_height();
      const int dw = p == 0 ? layout.width : layout.chroma_width;
      const int dh = p == 0 ? layout.height : layout.chroma_height;
      for (int y = 0; y < dh; ++y) {
        for (int x = 0; x < dw; ++x) {
          int sx = x, sy = y;
          switch (c.turn) {
            case kCopy:
              break;
            case kRight:
              sx = y;
              sy = sh - 1 - x;
              break;  // clockwise
            case kHalf:
              sx = sw - 1 - x;
              sy = sh - 1 - y;
              break;
            case kLeft:
              sx = sw - 1 - y;
              sy = x;
              break;
            case kMirror:
              sx = sw - 1 - x;
              break;
          }
          ASSERT_EQ((*src_planes[p])[static_cast<size_t>(sy) * sw + sx], planes[p][y * dw + x])
              << "plane " << p << " at " << x << "," << y;
        }
      }
    }
  }
}

// An upright frame of a real size arrives byte for byte, whether its planes
// are as tight as the block's (copied whole, around the caches) or padded
// (copied row by row).
TEST_F(VorlaEMSPlayerClientTest, UprightFramesArriveByteForByteTightOrPadded) {
  struct Case {
    int width;
    int height;
    int padding;  // added to each plane's stride
  } const kCases[] = {{1920, 1080, 0}, {1921, 1081, 0}, {1280, 720, 32}, {1919, 1079, 1}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " +" << c.padding);
    const int chroma_width = (c.width + 1) / 2;
    const int chroma_height = (c.height + 1) / 2;
    const int strides[3] = {c.width + c.padding, chroma_width + c.padding,
                            chroma_width + c.padding};
    const int rows[3] = {c.height, chroma_height, chroma_height};
    std::vector<uint8_t> planes[3];
    for (int p = 0; p < 3; ++p) {
      planes[p].resize(static_cast<size_t>(strides[p]) * rows[p]);
      for (size_t i = 0; i < planes[p].size(); ++i)
        planes[p][i] = static_cast<uint8_t>(i * 31 + p * 7 + c.width);
    }
    ASSERT_EQ(0, client_.OnIncomingCapturedI420Data("prov", 4, "-1", 2, planes[0].data(),
                                                    planes[1].data(), planes[2].data(), strides[0],
                                                    strides[1], strides[2], c.width, c.height,
                                                    25.0f, 0, 0, 0, "pusher"));
    I420BlockLayout layout;
    ASSERT_TRUE(ComputeI420BlockLayout(c.width, c.height, 0, &layout));
    std::string copy;
    ASSERT_TRUE(sent_.blocks.back());
    ASSERT_TRUE(SharedMemory::ReadSealed(sent_.blocks.back()->fd(),
                                         static_cast<size_t>(layout.total_size()), &copy));
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(copy.data());
    const uint8_t* block_planes[3] = {bytes, bytes + layout.y_size(),
                                      bytes + layout.y_size() + layout.chroma_size()};
    const int widths[3] = {c.width, chroma_width, chroma_width};
    for (int p = 0; p < 3; ++p) {
      for (int y = 0; y < rows[p]; ++y) {
        ASSERT_EQ(0, memcmp(planes[p].data() + static_cast<size_t>(y) * strides[p],
                            block_planes[p] + static_cast<size_t>(y) * widths[p], widths[p]))
            << "plane " << p << " row " << y;
      }
    }
  }
}

TEST_F(VorlaEMSPlayerClientTest, RefusedFramesSendNothing) {
  ::zarn_testing::SyntheticI420Frame f;
  f.Fill(4, 4, 0);
  const uint8_t* y = f.y.data();
  const uint8_t* u = f.u.data();
  const uint8_t* v = f.v.data();
  struct Case {
    const char* name;
    const char* provider;
    const char* path;
    const uint8_t *y, *u, *v;
    int width, height;
  } const kCases[] = {
      {"null provider", nullptr, "-1", y, u, v, 4, 4},
      {"null path", "p", nullptr, y, u, v, 4, 4},
      {"null y", "p", "-1", nullptr, u, v, 4, 4},
      {"null u", "p", "-1", y, nullptr, v, 4, 4},
      {"null v", "p", "-1", y, u, nullptr, 4, 4},
      {"zero width", "p", "-1", y, u, v, 0, 4},
      {"negative height", "p", "-1", y, u, v, 4, -4},
      {"width past the limit", "p", "-1", y, u, v, 16385, 4},
      {"height past the limit", "p", "-1", y, u, v, 4, 16385},
      {"both huge (32-bit size overflow)", "p", "-1", y, u, v, 65536, 65536},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(-1, client_.OnIncomingCapturedI420Data(c.provider, 1, c.path, 2, c.y, c.u, c.v, 4, 2,
                                                     2, c.width, c.height, 25.0f, 0, 0, 0, "x"))
        << c.name;
  }
  EXPECT_TRUE(sent_.frames.empty());
  EXPECT_EQ(0u, pool_->used_count());
  EXPECT_EQ(0u, pool_->free_count());
  // RGBA frames do not cross processes.
  EXPECT_EQ(-1, client_.OnIncomingCapturedRGBAData("p", 1, "-1", 2, y, 16, 2, 2, 25.0f, 0, 0, 0, 0,
                                                   0, nullptr));
}

// A frame that cannot be announced is not lost to the pool for 30 s: its
// block serves the next frame.
TEST_F(VorlaEMSPlayerClientTest, FailedSendReturnsTheBlockAtOnce) {
  sent_.fail = true;
  EXPECT_EQ(-1, PushSize(64, 48, 0));
  EXPECT_EQ(0u, pool_->used_count());
  ASSERT_EQ(1u, pool_->free_count());
  const std::string name = pool_->BlockNames()[0];
  sent_.fail = false;
  ASSERT_EQ(0, PushSize(64, 48, 0));
  EXPECT_EQ(name, Last().shm_id);
}

TEST_F(VorlaEMSPlayerClientTest, GivenBackBlockServesEqualOrSmallerFrames) {
  ASSERT_EQ(0, PushSize(640, 480, 0));
  const std::string first = Last().shm_id;
  GiveBack(first);
  EXPECT_EQ(0u, pool_->used_count());
  // Same size, then smaller (rotated), reuse the block once it is back.
  ASSERT_EQ(0, PushSize(640, 480, 0));
  EXPECT_EQ(first, Last().shm_id);
  GiveBack(first);
  ASSERT_EQ(0, PushSize(320, 240, 90));
  EXPECT_EQ(first, Last().shm_id);
  GiveBack(first);
  // A larger frame needs a new block; the free one stays for later.
  ASSERT_EQ(0, PushSize(641, 481, 0));
  EXPECT_NE(first, Last().shm_id);
  EXPECT_EQ(1u, pool_->free_count());
  EXPECT_EQ(1u, pool_->used_count());
  // A 2007 for a name the pool does not hand out changes nothing; other
  // messages are not the client's.
  GiveBack("00000000-0000-4000-8000-000000000000");
  EXPECT_EQ(1u, pool_->used_count());
  ipc::IPCMessage other;
  other.message_class = ipc::kMessageClassAnswer;
  other.message_id = 2009;
  EXPECT_FALSE(client_.OnMessageReceived(other));
}

// 200 blocks in use and none free that fits: frames are dropped until one
// comes back or the sweep drops those held 30 s or longer.
TEST_F(VorlaEMSPlayerClientTest, PoolLimitAndThirtySecondSweep) {
  std::vector<std::string> names;
  for (size_t i = 0; i < SharedMemoryPool::kMaxUsedBlocks; ++i) {
    ASSERT_EQ(0, PushSize(16, 16, 0)) << i;
    names.push_back(Last().shm_id);
    if (i == 99)
      clock_.Advance(10000);  // the second half is handed out 10 s later
  }
  EXPECT_EQ(-1, PushSize(16, 16, 0));
  EXPECT_EQ(SharedMemoryPool::kMaxUsedBlocks, pool_->used_count());

  // One comes back: the next frame takes it, the one after is dropped again.
  GiveBack(names[150]);
  ASSERT_EQ(0, PushSize(16, 16, 0));
  EXPECT_EQ(names[150], Last().shm_id);
  EXPECT_EQ(-1, PushSize(16, 16, 0));

  // 29.999 s after the first block nothing is swept.
  clock_.Advance(19999);
  EXPECT_EQ(-1, PushSize(16, 16, 0));
  EXPECT_EQ(SharedMemoryPool::kMaxUsedBlocks, pool_->used_count());
  EXPECT_TRUE(pool_->IsInUse(names[0]));

  // At 30 s the first hundred go; the later ones stay.
  clock_.Advance(1);
  EXPECT_EQ(-1, PushSize(16, 16, 0));
  EXPECT_EQ(100u, pool_->used_count());
  EXPECT_FALSE(pool_->IsInUse(names[0]));
  EXPECT_FALSE(pool_->IsInUse(names[99]));
  EXPECT_TRUE(pool_->IsInUse(names[100]));
  // A late 2007 for a dropped block is ignored.
  GiveBack(names[0]);
  EXPECT_EQ(0u, pool_->free_count());
  ASSERT_EQ(0, PushSize(16, 16, 0));

  // Sweeps run at most every 30 s: 10 s on, the second half is 30 s old but
  // stays until the next sweep is due.
  clock_.Advance(10000);
  ASSERT_EQ(0, PushSize(16, 16, 0));
  EXPECT_TRUE(pool_->IsInUse(names[100]));
  clock_.Advance(20000);
  ASSERT_EQ(0, PushSize(16, 16, 0));
  EXPECT_FALSE(pool_->IsInUse(names[100]));
}

// Block names carry the pool owner's queue id, so the browser can tell a
// child's own blocks from others'; the blocks themselves have no name in the
// file system.
TEST_F(VorlaEMSPlayerClientTest, BlockNamesCarryTheOwnersQueueId) {
  const int64_t owner = (static_cast<int64_t>(getpid()) << 32) + 0x1234;
  SharedMemoryPool pool(&clock_, owner);
  auto first = pool.AllocSharedMemory(100);
  auto second = pool.AllocSharedMemory(100);
  ASSERT_TRUE(first && second);
  char prefix[32];
  snprintf(prefix, sizeof(prefix), "%08x-%04x-%04x-", static_cast<unsigned>(owner >> 32),
           static_cast<unsigned>((owner >> 16) & 0xffff), static_cast<unsigned>(owner & 0xffff));
  EXPECT_EQ(prefix, first->name().substr(0, 19));
  EXPECT_TRUE(IsUuidBlockName(first->name()));
  EXPECT_NE(first->name(), second->name());
  EXPECT_TRUE(ipc::ListOwnedBlockNames(owner).empty());
  EXPECT_GE(first->read_only_fd(), 0);
}

// The pool drops its blocks when it goes (the child's orderly end): nothing
// of them is left in this process once the browser's copies of the
// descriptors are closed.
TEST_F(VorlaEMSPlayerClientTest, PoolRemovesItsBlocksWhenItGoes) {
  auto pool = std::make_shared<SharedMemoryPool>(&clock_);
  std::vector<std::string> names;
  std::vector<std::weak_ptr<const SharedMemory>> made;
  {
    VorlaEMSPlayerClient client(
        [&made](const ipc::IPCMessage& message) {
          made.push_back(message.handed_block);
          return true;
        },
        pool);
    ::zarn_testing::SyntheticI420Frame f;
    f.Fill(32, 32, 0);
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(
          0, client.OnIncomingCapturedI420Data("p", 1, "-1", 2, f.y.data(), f.u.data(), f.v.data(),
                                               32, 16, 16, 32, 32, 25.0f, 0, 0, 0, "x"));
    }
    names = pool->BlockNames();
    ipc::content::ContentVideoFrameFree body;
    body.shm_id = names[0];
    ipc::IPCMessage message;
    ASSERT_TRUE(ipc::BuildVideoFrameFree(body, &message));
    client.OnMessageReceived(message);
  }
  ASSERT_EQ(3u, names.size());
  for (const std::string& name : names)
    EXPECT_FALSE(ExistsInShm(name));
  ASSERT_EQ(3u, made.size());
  for (const auto& block : made)
    EXPECT_FALSE(block.expired());
  pool.reset();
  for (const auto& block : made)
    EXPECT_TRUE(block.expired());
}

// Listeners in the child see the frame as the plug-in gave it, once each.
TEST_F(VorlaEMSPlayerClientTest, ListenersSeeTheFrameAsGiven) {
  ::zarn_testing::CountingMediaListener listener;
  EXPECT_EQ(1, client_.AddListener(&listener));
  EXPECT_EQ(0, client_.AddListener(&listener));
  ASSERT_EQ(0, PushSize(64, 32, 90));
  EXPECT_EQ(1, listener.frames());
  EXPECT_EQ(64, listener.last_width());
  EXPECT_EQ(90, listener.last_rotation());
  EXPECT_EQ(1, client_.RemoveListener(&listener));
  EXPECT_EQ(0, client_.RemoveListener(&listener));
  ASSERT_EQ(0, PushSize(64, 32, 90));
  EXPECT_EQ(1, listener.frames());
}

}  // namespace
}  // namespace vorla_extension
