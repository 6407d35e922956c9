// The page media streams without a browser: frames turned as they ask and
// encoded for the watchers, blocks of a child given back once encoded, and
// nothing done for frames nobody watches.

#include "platform/cef/tests/ems_page_stream_test_fixture.h"

namespace platform {
namespace cef {
namespace page_stream_test {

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
                       "camera", 6, path_.c_str(), static_cast<int>(path_.size()), nullptr, nullptr,
                       nullptr, 0, 0, 0, frame.width, frame.height, 30.0f, 0, 0, 0,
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

}  // namespace page_stream_test
}  // namespace cef
}  // namespace platform
