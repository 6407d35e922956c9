// Which frames a page stream encodes: a held stream, frames nobody waits
// for, a page that pulls picture after picture, and the bounds on streams
// and encoder threads.

#include "platform/cef/tests/ems_page_stream_test_fixture.h"

namespace platform {
namespace cef {
namespace page_stream_test {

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

// A block frame that replaces a frame waiting in memory (the copy of an
// earlier block nobody wanted, or a frame sent in memory) goes back after a
// while as well, with nothing else happening: the encoder, idle before a
// frame in memory, starts to time the block frame's wait as it comes.
TEST_F(EmsPageStreamTest, ABlockFrameReplacingAFrameInMemoryGoesBackAfterAWhile) {
  struct Case {
    const char* waiting;
    bool in_block;
  };
  for (const Case& waiting :
       {Case{"a copy of a block frame", true}, Case{"a frame sent in memory", false}}) {
    SCOPED_TRACE(waiting.waiting);
    EmsPageStreams streams;
    auto onlooker = std::make_shared<RecordingWatcher>(EmsStreamWatcher::Demand::kNone);
    ASSERT_TRUE(streams.Watch("camera", "idle", onlooker));
    const QuadrantPicture frame(64, 32);
    const int cw = (frame.width + 1) / 2;
    const int blocks[] = {MakeBlock(frame.bytes, /*sealed=*/true),
                          MakeBlock(frame.bytes, /*sealed=*/true)};
    const RefPtr<RecordingRelease> releases[] = {new RecordingRelease(blocks[0]),
                                                 new RecordingRelease(blocks[1])};
    auto send_block = [&](int i) {
      const std::string name = "0a0b0c0d-0000-4000-8000-00000000020" + std::to_string(i);
      return streams.OnI420Frame("camera", 6, "idle", 4, nullptr, nullptr, nullptr, 0, 0, 0,
                                 frame.width, frame.height, 0, name.c_str(), "frame_pusher",
                                 releases[i].get());
    };
    // The first block is copied out: the encoder runs and is idle.
    ASSERT_EQ(1, send_block(0));
    ASSERT_TRUE(releases[0]->WaitForRelease()) << "the first block was never copied out";
    if (!waiting.in_block) {
      ASSERT_EQ(0, streams.OnI420Frame("camera", 6, "idle", 4, frame.y(), frame.u(), frame.v(),
                                       frame.width, cw, cw, frame.width, frame.height, 0, nullptr,
                                       nullptr, nullptr));
    }
    ASSERT_EQ(1, send_block(1));
    EXPECT_TRUE(releases[1]->WaitForRelease()) << "the block waited for another event";
    EXPECT_EQ(0, streams.pictures_encoded());
    EXPECT_EQ(0u, onlooker->count());
    streams.Shutdown();
    for (int fd : blocks)
      close(fd);
  }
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
  ASSERT_EQ(
      0, streams.OnI420Frame("camera", 6, "sent", 4, frame.y(), frame.u(), frame.v(), frame.width,
                             cw, cw, frame.width, frame.height, 0, nullptr, nullptr, nullptr));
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

}  // namespace page_stream_test
}  // namespace cef
}  // namespace platform
