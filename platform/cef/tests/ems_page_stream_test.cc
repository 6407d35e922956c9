// The page media streams without a browser: frames turned as they ask and
// encoded for the watchers, blocks of a child given back once encoded, and
// nothing done for frames nobody watches.
#include "platform/cef/ems_page_stream.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/jpeg_codec.h"
#include "platform/cef/ems_provider.h"

namespace platform {
namespace cef {
namespace {

class RecordingWatcher : public EmsStreamWatcher {
 public:
  explicit RecordingWatcher(Demand demand = Demand::kEveryFrame) : demand_(demand) {}
  Demand demand() const override { return demand_; }
  void OnPicture(const EmsPicture& picture) override {
    std::lock_guard<std::mutex> hold(lock_);
    pictures_.push_back(picture);
    changed_.notify_all();
  }
  void OnStreamEnded(int code) override {
    std::lock_guard<std::mutex> hold(lock_);
    ended_code_ = code;
    changed_.notify_all();
  }
  EmsPicture WaitForPicture(size_t count) {
    std::unique_lock<std::mutex> hold(lock_);
    if (!changed_.wait_for(hold, std::chrono::seconds(10),
                           [&] { return pictures_.size() >= count; })) {
      return nullptr;
    }
    return pictures_[count - 1];
  }
  size_t count() {
    std::lock_guard<std::mutex> hold(lock_);
    return pictures_.size();
  }
  bool WaitForEnd(int code) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::seconds(10), [&] { return ended_code_ == code; });
  }

 private:
  const Demand demand_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<EmsPicture> pictures_;
  int ended_code_ = -1;
};

class RecordingRelease : public CefEmsBufferReleaseCallback {
 public:
  // |block| is the frame block's descriptor, as the frame host hands it on.
  explicit RecordingRelease(int block = -1) : block_(block) {}
  int block_descriptor() const override { return block_; }
  void OnBufferRelease(const char* block_name, int block_name_length, const char*, int) override {
    std::lock_guard<std::mutex> hold(lock_);
    released_.emplace_back(block_name, static_cast<size_t>(block_name_length));
  }
  std::vector<std::string> released() {
    std::lock_guard<std::mutex> hold(lock_);
    return released_;
  }

 private:
  const int block_;
  std::mutex lock_;
  std::vector<std::string> released_;
};

// An anonymous block holding |bytes|, sealed against resizing or not.
int MakeBlock(const std::vector<uint8_t>& bytes, bool sealed) {
  const int fd = memfd_create("ems_page_stream_test", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(bytes.size())) != 0 ||
      pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()) ||
      (sealed && fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW) != 0)) {
    ADD_FAILURE() << "cannot make a block: " << strerror(errno);
  }
  return fd;
}


// A grey picture in four quadrants of luma 20, 80, 160 and 240 (top left,
// top right, bottom left, bottom right).
struct QuadrantPicture {
  int width, height;
  std::vector<uint8_t> bytes;  // tight I420
  QuadrantPicture(int w, int h) : width(w), height(h) {
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    bytes.assign(static_cast<size_t>(w) * h + 2 * static_cast<size_t>(cw) * ch, 128);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        bytes[static_cast<size_t>(y) * w + x] = Luma(x * 2 >= w, y * 2 >= h);
  }
  static uint8_t Luma(bool right, bool bottom) {
    return static_cast<uint8_t>(bottom ? (right ? 240 : 160) : (right ? 80 : 20));
  }
  const uint8_t* y() const { return bytes.data(); }
  const uint8_t* u() const { return y() + static_cast<size_t>(width) * height; }
  const uint8_t* v() const {
    return u() + static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2);
  }
};

struct Decoded {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  int Grey(int x, int y) const { return rgb[(static_cast<size_t>(y) * width + x) * 3 + 1]; }
};

Decoded Decode(const EmsPicture& picture) {
  Decoded decoded;
  EXPECT_EQ(base::kJpegOk,
            base::DecodeJpeg(reinterpret_cast<const uint8_t*>(picture->jpeg.data()),
                             picture->jpeg.size(), &decoded.rgb, &decoded.width, &decoded.height));
  return decoded;
}

// The threads of this process named |name|.
int CountThreads(const std::string& name) {
  int count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* task = readdir(tasks)) {
      std::ifstream comm(std::string("/proc/self/task/") + task->d_name + "/comm");
      std::string line;
      if (std::getline(comm, line) && line == name)
        ++count;
    }
    closedir(tasks);
  }
  return count;
}

// Whether the threads named |name| become |count| within 15 s (a thread
// names itself once it runs).
bool ThreadsBecome(const std::string& name, int count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (CountThreads(name) != count && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return CountThreads(name) == count;
}

class EmsPageStreamTest : public ::testing::Test {
 protected:
  void Watch(const std::string& path) {
    path_ = path;
    EmsPageStreams::Get()->Watch("camera", path_, watcher_);
  }
  void TearDown() override {
    if (!path_.empty())
      EmsPageStreams::Get()->Unwatch("camera", path_, watcher_.get());
  }
  int SendI420(const QuadrantPicture& picture, int rotation, int y_stride = 0) {
    const int cw = (picture.width + 1) / 2;
    return cef_ems_provider_manager_onincomingcapturedi420data(
        "camera", 6, path_.c_str(), static_cast<int>(path_.size()), picture.y(), picture.u(),
        picture.v(), y_stride ? y_stride : picture.width, cw, cw, picture.width, picture.height,
        30.0f, rotation, 0, 0, nullptr, nullptr, nullptr);
  }

  std::string path_;
  std::shared_ptr<RecordingWatcher> watcher_ = std::make_shared<RecordingWatcher>();
};

// Each corner of the picture the page gets holds the quadrant the frame's
// rotation puts there: 90, 180 and 270 turn clockwise, above 360 mirrors,
// anything else keeps the frame as it is. Odd sizes keep their last column.
TEST_F(EmsPageStreamTest, FramesAreTurnedAndMirroredAsTheyAsk) {
  Watch("turned");
  struct Case {
    int rotation;
    int width, height;  // of the picture shown
    // Quadrants (right, bottom) of the frame at the shown picture's corners:
    // top left, top right, bottom left, bottom right.
    int corners[4][2];
  } const kCases[] = {
      {0, 64, 33, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}},
      {90, 33, 64, {{0, 1}, {0, 0}, {1, 1}, {1, 0}}},
      {180, 64, 33, {{1, 1}, {0, 1}, {1, 0}, {0, 0}}},
      {270, 33, 64, {{1, 0}, {1, 1}, {0, 0}, {0, 1}}},
      {361, 64, 33, {{1, 0}, {0, 0}, {1, 1}, {0, 1}}},
      {45, 64, 33, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}},
  };
  const QuadrantPicture frame(64, 33);
  size_t count = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.rotation);
    ASSERT_EQ(0, SendI420(frame, c.rotation));
    EmsPicture picture = watcher_->WaitForPicture(++count);
    ASSERT_TRUE(picture);
    const Decoded decoded = Decode(picture);
    ASSERT_EQ(c.width, decoded.width);
    ASSERT_EQ(c.height, decoded.height);
    const int xs[4] = {2, c.width - 3, 2, c.width - 3};
    const int ys[4] = {2, 2, c.height - 3, c.height - 3};
    for (int corner = 0; corner < 4; ++corner) {
      const int expected =
          QuadrantPicture::Luma(c.corners[corner][0] != 0, c.corners[corner][1] != 0);
      EXPECT_NEAR(expected, decoded.Grey(xs[corner], ys[corner]), 12) << "corner " << corner;
    }
  }
}

// The sender's RGBA pixels keep their colours, and frames that cannot be
// read are refused.
TEST_F(EmsPageStreamTest, RgbaFramesShowAndUnreadableFramesAreRefused) {
  Watch("rgba");
  std::vector<uint8_t> rgba(40 * 20 * 4);
  for (size_t i = 0; i < rgba.size(); i += 4) {
    rgba[i] = 200;
    rgba[i + 1] = 40;
    rgba[i + 2] = 90;
    rgba[i + 3] = 255;
  }
  ASSERT_EQ(0, cef_ems_provider_manager_onincomingcapturedRGBAdata(
                   "camera", 6, "rgba", 4, rgba.data(), static_cast<int>(rgba.size()), 40, 20,
                   30.0f, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr));
  EmsPicture picture = watcher_->WaitForPicture(1);
  ASSERT_TRUE(picture);
  const Decoded decoded = Decode(picture);
  ASSERT_EQ(40, decoded.width);
  EXPECT_NEAR(200, decoded.rgb[0], 12);
  EXPECT_NEAR(40, decoded.rgb[1], 12);
  EXPECT_NEAR(90, decoded.rgb[2], 12);

  EXPECT_EQ(-1, cef_ems_provider_manager_onincomingcapturedRGBAdata(
                    "camera", 6, "rgba", 4, rgba.data(), static_cast<int>(rgba.size()) - 1, 40, 20,
                    30.0f, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr));
  const QuadrantPicture frame(64, 32);
  EXPECT_EQ(-1, SendI420(frame, 0, /*y_stride=*/63));
}

// A frame in a child's block is read through the descriptor its release
// callback holds, and the block goes back as soon as its picture exists; a
// stream nobody watches takes no reference, and a block frame without a
// descriptor cannot be read.
TEST_F(EmsPageStreamTest, BlockFramesGoBackOnceEncodedAndUnwatchedOnesAreNotTaken) {
  const QuadrantPicture frame(64, 32);
  const std::string block = "0a0b0c0d-0000-4000-8000-000000000001";
  const int fd = MakeBlock(frame.bytes, /*sealed=*/true);
  RefPtr<RecordingRelease> release = new RecordingRelease(fd);
  RefPtr<RecordingRelease> without = new RecordingRelease;
  auto send = [&](const char* path, CefEmsBufferReleaseCallback* callback) {
    return cef_ems_provider_manager_onincomingcapturedi420data(
        "camera", 6, path, static_cast<int>(strlen(path)), nullptr, nullptr, nullptr, 0, 0, 0, 64,
        32, 30.0f, 0, 0, 0, block.c_str(), "frame_pusher", callback);
  };

  const int64_t encoded_before = EmsPageStreams::Get()->pictures_encoded();
  EXPECT_EQ(0, send("nobody", release.get()));
  Watch("block");
  EXPECT_EQ(-1, send("block", without.get()));
  EXPECT_EQ(1, send("block", release.get()));
  EmsPicture picture = watcher_->WaitForPicture(1);
  ASSERT_TRUE(picture);
  // The release came before the picture was handed on.
  EXPECT_EQ(std::vector<std::string>{block}, release->released());
  EXPECT_TRUE(without->released().empty());
  EXPECT_EQ(encoded_before + 1, EmsPageStreams::Get()->pictures_encoded());
  const Decoded decoded = Decode(picture);
  EXPECT_EQ(64, decoded.width);
  EXPECT_NEAR(240, decoded.Grey(60, 30), 12);
  close(fd);
}

// A child may try to shrink its frame block while the browser encodes it. A
// block sealed against shrinking cannot be cut short, and its frames show; one
// that is not sealed is dropped unread, without a picture, instead of killing
// the browser with a bus error in the encoder. Either way every frame goes
// back.
TEST_F(EmsPageStreamTest, AFrameBlockItsChildShrinksIsDroppedNotFatal) {
  const QuadrantPicture frame(1920, 1080);
  const off_t full = static_cast<off_t>(frame.bytes.size());
  struct Case {
    const char* name;
    bool sealed;
  } const kCases[] = {{"unsealed block", false}, {"sealed block", true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const int fd = MakeBlock(frame.bytes, c.sealed);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The hostile child: its block shrinks to a page and grows back, again
      // and again, until the test ends it. A sealed block refuses it.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      for (;;) {
        const bool shrunk = ftruncate(fd, 4096) == 0;
        if (shrunk != !c.sealed || (shrunk && ftruncate(fd, full) != 0))
          _exit(1);
      }
    }
    RefPtr<RecordingRelease> release = new RecordingRelease(fd);
    Watch(std::string("shrinking ") + c.name);
    const int64_t encoded_before = EmsPageStreams::Get()->pictures_encoded();
    constexpr size_t kFrames = 100;
    for (size_t i = 0; i < kFrames; ++i) {
      ASSERT_EQ(1, cef_ems_provider_manager_onincomingcapturedi420data(
                       "camera", 6, path_.c_str(), static_cast<int>(path_.size()), nullptr,
                       nullptr, nullptr, 0, 0, 0, frame.width, frame.height, 30.0f, 0, 0, 0,
                       "0a0b0c0d-0000-4000-8000-000000000002", "frame_pusher", release.get()));
      // One frame at a time, so that each is read while the block changes.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (release->released().size() <= i && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ASSERT_EQ(i + 1, release->released().size());
    }
    EXPECT_EQ(encoded_before + (c.sealed ? static_cast<int64_t>(kFrames) : 0),
              EmsPageStreams::Get()->pictures_encoded());
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFSIGNALED(status)) << "the child could not resize its block as expected";
    close(fd);
    EmsPageStreams::Get()->Unwatch("camera", path_, watcher_.get());
  }
}

// However many pages watch a stream, each frame is encoded once and every
// watcher gets that one picture.
TEST_F(EmsPageStreamTest, EachFrameIsEncodedOnceForEveryWatcher) {
  Watch("shared");
  auto second = std::make_shared<RecordingWatcher>();
  ASSERT_TRUE(EmsPageStreams::Get()->Watch("camera", "shared", second));
  const QuadrantPicture frame(64, 32);
  const int64_t encoded_before = EmsPageStreams::Get()->pictures_encoded();
  for (size_t n = 1; n <= 2; ++n) {
    ASSERT_EQ(0, SendI420(frame, 0));
    const EmsPicture mine = watcher_->WaitForPicture(n);
    const EmsPicture theirs = second->WaitForPicture(n);
    ASSERT_TRUE(mine);
    EXPECT_EQ(mine.get(), theirs.get());
    EXPECT_EQ(encoded_before + static_cast<int64_t>(n), EmsPageStreams::Get()->pictures_encoded());
  }
  EmsPageStreams::Get()->Unwatch("camera", "shared", second.get());
}

// A watcher that asks for pictures after one it got starts with the next of
// the kept ones rather than the newest, and with the newest when it names
// none.
TEST_F(EmsPageStreamTest, AWatcherBehindStartsWithThePictureAfterItsLast) {
  Watch("behind");
  const QuadrantPicture frame(64, 32);
  std::vector<EmsPicture> sent;
  for (size_t n = 1; n <= 3; ++n) {
    ASSERT_EQ(0, SendI420(frame, 0));
    sent.push_back(watcher_->WaitForPicture(n));
    ASSERT_TRUE(sent.back());
  }
  struct Case {
    uint64_t after;
    uint64_t first;
  } const kCases[] = {
      {sent[0]->sequence, sent[1]->sequence},
      {sent[1]->sequence, sent[2]->sequence},
      {0, sent[2]->sequence},
  };
  for (const Case& c : kCases) {
    auto late = std::make_shared<RecordingWatcher>();
    ASSERT_TRUE(EmsPageStreams::Get()->Watch("camera", "behind", late, c.after));
    EmsPicture first = late->WaitForPicture(1);
    ASSERT_TRUE(first);
    EXPECT_EQ(c.first, first->sequence) << c.after;
    EmsPageStreams::Get()->Unwatch("camera", "behind", late.get());
  }
}

// An error ends every open stream: its watchers hear of it and its count of
// ends grows. The stream opened again numbers its pictures after the old
// one's, so a viewer that remembers the last number it got still gets them.
TEST_F(EmsPageStreamTest, AnErrorEndsTheOpenStreamsAndPicturesKeepGrowingNumbers) {
  Watch("ended");
  const QuadrantPicture frame(64, 32);
  ASSERT_EQ(0, SendI420(frame, 0));
  EmsPicture before = watcher_->WaitForPicture(1);
  ASSERT_TRUE(before);
  const uint64_t ends = EmsPageStreams::Get()->EndsOf("camera", "ended");
  cef_ems_provider_manager_onerror(9, 0, 0, 0);
  EXPECT_TRUE(watcher_->WaitForEnd(9));
  EXPECT_EQ(ends + 1, EmsPageStreams::Get()->EndsOf("camera", "ended"));

  // A watcher that has not heard of the end is refused; one that has is not.
  auto again = std::make_shared<RecordingWatcher>();
  EXPECT_FALSE(EmsPageStreams::Get()->Watch("camera", "ended", again, 0, ends));
  ASSERT_TRUE(EmsPageStreams::Get()->Watch("camera", "ended", again, 0, ends + 1));
  ASSERT_EQ(0, SendI420(frame, 0));
  EmsPicture after = again->WaitForPicture(1);
  ASSERT_TRUE(after);
  EXPECT_GT(after->sequence, before->sequence);
  EmsPageStreams::Get()->Unwatch("camera", "ended", again.get());
}

// A stream whose frames stop after its last page left ends once its stay is
// over, with no further frame or watch: its encoder thread is joined.
TEST_F(EmsPageStreamTest, AnIdleStreamEndsWithoutAnotherFrameOrWatch) {
  Watch("idle");
  const QuadrantPicture frame(64, 32);
  ASSERT_EQ(0, SendI420(frame, 0));
  ASSERT_TRUE(watcher_->WaitForPicture(1));
  EXPECT_GE(CountThreads("ems_encoder"), 1);
  EmsPageStreams::Get()->Unwatch("camera", "idle", watcher_.get());
  path_.clear();
  EXPECT_TRUE(ThreadsBecome("ems_encoder", 0));
}

// A page that asks for one picture after another may take longer between
// two requests than the stay (a busy page or browser): a held stream stays
// past it and encodes the frames in between, and the next request gets the
// picture after its last at once. The stream beside it, not held, ends.
TEST_F(EmsPageStreamTest, AHeldStreamOutlastsItsStayAndKeepsThePicturesInBetween) {
  ASSERT_TRUE(ThreadsBecome("ems_encoder", 0));
  EmsPageStreams streams;
  const QuadrantPicture frame(64, 32);
  const int cw = (frame.width + 1) / 2;
  auto send = [&](const char* path) {
    return streams.OnI420Frame("camera", 6, path, static_cast<int>(strlen(path)), frame.y(),
                               frame.u(), frame.v(), frame.width, cw, cw, frame.width, frame.height,
                               0, nullptr, nullptr, nullptr);
  };
  auto held = std::make_shared<RecordingWatcher>();
  auto left = std::make_shared<RecordingWatcher>();
  ASSERT_TRUE(streams.Watch("camera", "held", held));
  ASSERT_TRUE(streams.Watch("camera", "left", left));
  ASSERT_EQ(0, send("held"));
  ASSERT_EQ(0, send("left"));
  const EmsPicture last = held->WaitForPicture(1);
  ASSERT_TRUE(last);
  ASSERT_TRUE(left->WaitForPicture(1));
  streams.Hold("camera", "held", std::chrono::steady_clock::now() + std::chrono::minutes(1));
  streams.Unwatch("camera", "held", held.get());
  streams.Unwatch("camera", "left", left.get());
  // The stay is over once the stream not held has ended.
  ASSERT_TRUE(ThreadsBecome("ems_encoder", 1));
  ASSERT_EQ(0, send("held"));
  auto next = std::make_shared<RecordingWatcher>();
  ASSERT_TRUE(streams.Watch("camera", "held", next, last->sequence));
  const EmsPicture after = next->WaitForPicture(1);
  ASSERT_TRUE(after) << "the frame sent after the stay was lost";
  EXPECT_GT(after->sequence, last->sequence);
  streams.Unwatch("camera", "held", next.get());
  streams.Shutdown();
}

// Frames nobody wants a picture of are not encoded: a watcher that only
// looks on makes no encode, a newer frame replaces the one waiting and its
// block goes back at once, unread. A request that no kept picture answers
// gets the picture of the newest frame, encoded for it; the pictures the
// onlooker saw are exactly those encoded. The last frame's block goes back
// although its frame waits for the next request.
TEST_F(EmsPageStreamTest, FramesNobodyWaitsForAreNotEncodedAndARequestGetsTheNewest) {
  EmsPageStreams streams;
  auto onlooker = std::make_shared<RecordingWatcher>(EmsStreamWatcher::Demand::kNone);
  ASSERT_TRUE(streams.Watch("camera", "lazy", onlooker));
  constexpr int kFrames = 6;
  std::vector<QuadrantPicture> frames;
  std::vector<int> blocks;
  std::vector<std::string> names;
  std::vector<RefPtr<RecordingRelease>> releases;
  for (int i = 0; i < kFrames; ++i) {
    // Each frame's width tells its picture apart.
    frames.emplace_back(640 + 16 * i, 360);
    blocks.push_back(MakeBlock(frames.back().bytes, /*sealed=*/true));
    names.push_back("0a0b0c0d-0000-4000-8000-00000000010" + std::to_string(i));
    releases.push_back(new RecordingRelease(blocks.back()));
  }
  auto send = [&](int i) {
    return streams.OnI420Frame("camera", 6, "lazy", 4, nullptr, nullptr, nullptr, 0, 0, 0,
                               frames[i].width, frames[i].height, 0, names[i].c_str(),
                               "frame_pusher", releases[i].get());
  };
  // A first picture, so that the stream's encoder runs idle from here on.
  ASSERT_EQ(1, send(0));
  auto first = std::make_shared<RecordingWatcher>(EmsStreamWatcher::Demand::kOnePicture);
  ASSERT_TRUE(streams.Watch("camera", "lazy", first));
  ASSERT_TRUE(first->WaitForPicture(1));
  streams.Unwatch("camera", "lazy", first.get());
  // A newer frame replaces the one waiting: its block goes back at once,
  // unread, within the send.
  ASSERT_EQ(1, send(1));
  ASSERT_EQ(1, send(2));
  EXPECT_EQ(std::vector<std::string>{names[1]}, releases[1]->released());
  EXPECT_TRUE(releases[2]->released().empty());
  // The encoder has the frame in front of it and encodes nothing: after a
  // while it gives the block back and keeps a copy.
  const int64_t encoded_before = streams.pictures_encoded();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (releases[2]->released().empty() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(std::vector<std::string>{names[2]}, releases[2]->released());
  EXPECT_EQ(encoded_before, streams.pictures_encoded());
  // Frames replace the copy and each other as before.
  ASSERT_EQ(1, send(3));
  ASSERT_EQ(1, send(4));
  EXPECT_EQ(std::vector<std::string>{names[3]}, releases[3]->released());
  EXPECT_TRUE(releases[4]->released().empty());
  static_assert(kFrames == 6, "frames 1 to 4 above, 5 after the request");
  const int64_t encoded = streams.pictures_encoded();

  auto request = std::make_shared<RecordingWatcher>(EmsStreamWatcher::Demand::kOnePicture);
  ASSERT_TRUE(streams.Watch("camera", "lazy", request));
  EmsPicture newest = request->WaitForPicture(1);
  ASSERT_TRUE(newest);
  EXPECT_EQ(frames[kFrames - 2].width, Decode(newest).width);
  EXPECT_EQ(std::vector<std::string>{names[kFrames - 2]}, releases[kFrames - 2]->released());
  EXPECT_EQ(newest.get(), onlooker->WaitForPicture(2).get());

  // The request has its picture: the next frame waits, unencoded, until the
  // next request. Its child gets the block back after a while all the same.
  ASSERT_EQ(1, send(kFrames - 1));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (releases[kFrames - 1]->released().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(std::vector<std::string>{names[kFrames - 1]}, releases[kFrames - 1]->released());
  EXPECT_EQ(encoded + 1, streams.pictures_encoded());
  auto next = std::make_shared<RecordingWatcher>(EmsStreamWatcher::Demand::kOnePicture);
  ASSERT_TRUE(streams.Watch("camera", "lazy", next, newest->sequence));
  EmsPicture last = next->WaitForPicture(1);
  ASSERT_TRUE(last);
  EXPECT_EQ(frames[kFrames - 1].width, Decode(last).width);
  EXPECT_EQ(last.get(), onlooker->WaitForPicture(3).get());
  EXPECT_EQ(encoded + 2, streams.pictures_encoded());
  EXPECT_EQ(3u, onlooker->count());
  streams.Shutdown();
  for (int fd : blocks)
    close(fd);
}

// A page pulling one picture after another that takes a picture of every
// frame finds its next picture made ahead and gets it at once; a page slower
// than that gets the newest frame, with one encode per picture.
TEST_F(EmsPageStreamTest, APullingPageGetsItsNextPictureAheadOnlyWhileItKeepsUp) {
  EmsPageStreams streams;
  auto onlooker = std::make_shared<RecordingWatcher>(EmsStreamWatcher::Demand::kNone);
  ASSERT_TRUE(streams.Watch("camera", "pulled", onlooker));
  int sent = 0;
  std::vector<QuadrantPicture> frames;
  for (int i = 0; i < 8; ++i)
    frames.emplace_back(64 + 16 * i, 32);
  // The frames' widths cycle, so a picture tells which of the last few it is.
  auto send = [&]() -> int {
    const QuadrantPicture& frame = frames[sent++ % frames.size()];
    const int cw = (frame.width + 1) / 2;
    EXPECT_EQ(0, streams.OnI420Frame("camera", 6, "pulled", 6, frame.y(), frame.u(), frame.v(),
                                     frame.width, cw, cw, frame.width, frame.height, 0, nullptr,
                                     nullptr, nullptr));
    return frame.width;
  };
  uint64_t last = 0;
  // A request after the page's last picture; |picture| is its answer.
  auto pull = [&](EmsPicture* picture) {
    auto request = std::make_shared<RecordingWatcher>(EmsStreamWatcher::Demand::kOnePicture);
    EXPECT_TRUE(streams.Watch("camera", "pulled", request, last));
    *picture = request->WaitForPicture(1);
    ASSERT_TRUE(*picture);
    last = (*picture)->sequence;
    streams.Unwatch("camera", "pulled", request.get());
  };

  EmsPicture picture;
  send();
  ASSERT_NO_FATAL_FAILURE(pull(&picture));
  // Keeping up: a request waits for the next frame; the one after that is
  // encoded with no request waiting, and the next request gets it at once.
  auto waiting = std::make_shared<RecordingWatcher>(EmsStreamWatcher::Demand::kOnePicture);
  ASSERT_TRUE(streams.Watch("camera", "pulled", waiting, last));
  int width = send();
  picture = waiting->WaitForPicture(1);
  ASSERT_TRUE(picture);
  EXPECT_EQ(width, Decode(picture).width);
  last = picture->sequence;
  streams.Unwatch("camera", "pulled", waiting.get());
  width = send();
  const EmsPicture ahead = onlooker->WaitForPicture(3);
  ASSERT_TRUE(ahead);
  EXPECT_EQ(width, Decode(ahead).width);
  auto at_once = std::make_shared<RecordingWatcher>(EmsStreamWatcher::Demand::kOnePicture);
  ASSERT_TRUE(streams.Watch("camera", "pulled", at_once, last));
  ASSERT_EQ(1u, at_once->count());
  EXPECT_EQ(ahead.get(), at_once->WaitForPicture(1).get());
  last = ahead->sequence;
  streams.Unwatch("camera", "pulled", at_once.get());
  // Its next picture is made ahead as well.
  send();
  ASSERT_TRUE(onlooker->WaitForPicture(4));

  // Falling behind: with four frames between two requests, the picture made
  // ahead is too old; the request gets the newest frame, and no picture is
  // made ahead for a page this slow. Nor for one that misses every other
  // frame. The frames come as a camera sends them, with time between them
  // for an encoder that would take one ahead.
  const int64_t encoded = streams.pictures_encoded();
  int pulls = 0;
  for (int between : {4, 4, 4, 2, 2, 2}) {
    for (int frame = 0; frame < between; ++frame) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      width = send();
    }
    ASSERT_NO_FATAL_FAILURE(pull(&picture));
    EXPECT_EQ(width, Decode(picture).width) << pulls;
    ++pulls;
  }
  EXPECT_EQ(encoded + pulls, streams.pictures_encoded());
  streams.Shutdown();
}

// Names a page invents open streams only up to a bound, and none of them
// starts a thread; a stream its provider has sent to opens again past it.
TEST_F(EmsPageStreamTest, SilentStreamsAreBoundedAndCostNoThread) {
  ASSERT_TRUE(ThreadsBecome("ems_encoder", 0));
  EmsPageStreams streams;
  auto watcher = std::make_shared<RecordingWatcher>();
  ASSERT_TRUE(streams.Watch("camera", "sent", watcher));
  const QuadrantPicture frame(64, 32);
  const int cw = (frame.width + 1) / 2;
  ASSERT_EQ(0, streams.OnI420Frame("camera", 6, "sent", 4, frame.y(), frame.u(), frame.v(),
                                   frame.width, cw, cw, frame.width, frame.height, 0, nullptr,
                                   nullptr, nullptr));
  ASSERT_TRUE(watcher->WaitForPicture(1));
  streams.Unwatch("camera", "sent", watcher.get());
  std::vector<std::shared_ptr<RecordingWatcher>> invented;
  for (size_t i = 0; i < EmsPageStreams::kMaxSilentStreams; ++i) {
    invented.push_back(std::make_shared<RecordingWatcher>());
    ASSERT_TRUE(streams.Watch("x", std::to_string(i), invented.back())) << i;
  }
  EXPECT_FALSE(streams.Watch("x", "one more", std::make_shared<RecordingWatcher>()));
  EXPECT_EQ(1, CountThreads("ems_encoder"));
  // Ended and opened again, the stream that has been sent to is let in.
  streams.OnError(5, 0, 0, 0);
  for (size_t i = 0; i < EmsPageStreams::kMaxSilentStreams; ++i)
    ASSERT_TRUE(streams.Watch("x", std::to_string(i), invented[i], 0, 1)) << i;
  EXPECT_TRUE(streams.Watch("camera", "sent", watcher, 0, 1));
  EXPECT_FALSE(streams.Watch("x", "one more", std::make_shared<RecordingWatcher>(), 0, 1));
  streams.Shutdown();
}

// Tearing a registry down joins every encoder at once, watched or not;
// afterwards it opens no stream and takes no frame.
TEST_F(EmsPageStreamTest, TearDownJoinsEveryEncoderAndOpensNoMore) {
  // Run beside the other tests, the process's own registry may still hold
  // streams in their stay, and has its own idle-stream thread.
  ASSERT_TRUE(ThreadsBecome("ems_encoder", 0));
  const int process_threads = CountThreads("ems_streams");
  EmsPageStreams streams;
  auto watcher = std::make_shared<RecordingWatcher>();
  ASSERT_TRUE(streams.Watch("camera", "watched", watcher));
  auto left = std::make_shared<RecordingWatcher>();
  ASSERT_TRUE(streams.Watch("camera", "left", left));
  streams.Unwatch("camera", "left", left.get());
  const QuadrantPicture frame(64, 32);
  const int cw = (frame.width + 1) / 2;
  auto send = [&](const char* path) {
    return streams.OnI420Frame("camera", 6, path, static_cast<int>(strlen(path)), frame.y(),
                               frame.u(), frame.v(), frame.width, cw, cw, frame.width, frame.height,
                               0, nullptr, nullptr, nullptr);
  };
  ASSERT_EQ(0, send("watched"));
  ASSERT_TRUE(watcher->WaitForPicture(1));
  EXPECT_GE(CountThreads("ems_encoder"), 1);
  EXPECT_TRUE(ThreadsBecome("ems_streams", process_threads + 1));

  streams.Shutdown();
  EXPECT_EQ(0, CountThreads("ems_encoder"));
  EXPECT_EQ(process_threads, CountThreads("ems_streams"));
  EXPECT_FALSE(streams.Watch("camera", "watched", watcher));
  const int64_t encoded = streams.pictures_encoded();
  EXPECT_EQ(0, send("watched"));
  EXPECT_EQ(0, CountThreads("ems_encoder"));
  EXPECT_EQ(encoded, streams.pictures_encoded());
}

}  // namespace
}  // namespace cef
}  // namespace platform
