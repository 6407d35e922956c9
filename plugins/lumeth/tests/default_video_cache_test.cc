/*
 * Checks a four-place queue of I420 pictures that producers push under a stream id and a composer
 * draws, one for each call, into a larger frame at a corner picked by the mode. Test frames are
 * filled with one luma and one chroma value, so a single sample tells which picture was drawn and
 * where its edge lies. Later tests take pictures through the helpers that scale them to the
 * reference size or load them from files, then the overlays drawn straight into a frame, and last
 * the queue under three threads.
 */
#include "plugins/lumeth/default_video_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/whole_file.h"
#include "platform/os/folders.h"
#include "testing/support/temp_folder.h"

namespace {

// A solid I420 frame with tight strides.
struct Frame {
  int width;
  int height;
  std::vector<uint8_t> y;
  std::vector<uint8_t> u;
  std::vector<uint8_t> v;
  // Chroma sizes round up, so 641 x 481 luma gets 321 x 241 chroma planes. The members are
  // initialised in the order they are declared, and v takes its size from u, so u must stay
  // declared before v.
  Frame(int w, int h, uint8_t luma, uint8_t chroma = 128)
      : width(w),
        height(h),
        y(static_cast<size_t>(w) * h, luma),
        u(static_cast<size_t>((w + 1) / 2) * ((h + 1) / 2), chroma),
        v(u.size(), chroma) {}
  int chroma_stride() const { return (width + 1) / 2; }
  uint8_t Y(int x, int row) const { return y[static_cast<size_t>(row) * width + x]; }
  // Joins the planes without gaps in the order Y, U, V. For 1280 x 720 that is 921600 + 2 * 230400
  // = 1382400 bytes.
  std::vector<uint8_t> Tight() const {
    std::vector<uint8_t> all = y;
    all.insert(all.end(), u.begin(), u.end());
    all.insert(all.end(), v.begin(), v.end());
    return all;
  }
};

bool Push(lumeth::DefaultVideoCache* cache, const Frame& f, const std::string& stream) {
  return cache->Push(f.y.data(), f.u.data(), f.v.data(), f.width, f.height, f.width,
                     f.chroma_stride(), f.chroma_stride(), stream);
}

// Only the luma stride is handed over. The target's chroma planes must therefore be tight as well,
// 640 bytes a row for a width of 1280.
void Compose(lumeth::DefaultVideoCache* cache, Frame* target) {
  cache->Compose(target->y.data(), target->u.data(), target->v.data(), target->width,
                 target->height, target->width);
}

TEST(DefaultVideoCache, FivePushesKeepFourInOrder) {
  lumeth::DefaultVideoCache cache;
  // Each pushed Frame is a temporary that is gone before the first Compose, so reading its value
  // back later also shows that Push copied the planes. The fifth push is refused and does not
  // replace the oldest picture.
  for (uint8_t value = 1; value <= 5; ++value)
    EXPECT_EQ(Push(&cache, Frame(16, 16, value), ""), value <= 4);
  for (uint8_t value = 1; value <= 4; ++value) {
    // A fresh black target for each round, so that a value left by the round before cannot pass
    // for a newly drawn one.
    Frame target(64, 64, 0);
    Compose(&cache, &target);
    EXPECT_EQ(target.Y(0, 0), value);
  }
  EXPECT_FALSE(cache.HasUnread());
}

TEST(DefaultVideoCache, ChosenStreamRepeatsItsLastFrameAndSkipsOthers) {
  lumeth::DefaultVideoCache cache;
  cache.SetChosenStreamId("A");
  ASSERT_TRUE(Push(&cache, Frame(16, 16, 9), "B"));
  ASSERT_TRUE(Push(&cache, Frame(16, 16, 7), "A"));
  Frame target(64, 64, 0);
  Compose(&cache, &target);
  EXPECT_EQ(target.Y(0, 0), 0);  // B consumed undrawn
  // With nothing newer waiting, the chosen stream's last picture stays in the cache and is drawn
  // again on each call, so the inset does not flicker between pushes.
  for (int i = 0; i < 3; ++i) {
    Frame next(64, 64, 0);
    Compose(&cache, &next);
    EXPECT_EQ(next.Y(0, 0), 7) << i;
  }
  // A newer picture shows one call late: the next Compose draws the kept 7 once more and releases
  // it, and the one after that draws 8.
  ASSERT_TRUE(Push(&cache, Frame(16, 16, 8), "A"));
  Frame after(64, 64, 0);
  Compose(&cache, &after);
  EXPECT_EQ(after.Y(0, 0), 7);  // the old one, now consumed
  Compose(&cache, &after);
  EXPECT_EQ(after.Y(0, 0), 8);
  EXPECT_EQ(cache.GetChosenStreamId(), "A");
}

TEST(DefaultVideoCache, CornerModesAndFramesThatDoNotFit) {
  struct Case {
    int mode;
    int x;
    // The far corners are the frame size less the picture size: 1280 - 320 = 960 and 720 - 180 =
    // 540. The unknown mode 7 draws at the top left, like mode 0.
    int y;
  } const kCorners[] = {{0, 0, 0}, {1, 960, 0}, {2, 0, 540}, {3, 960, 540}, {7, 0, 0}};
  for (const Case& c : kCorners) {
    lumeth::DefaultVideoCache cache;
    cache.SetMode(c.mode);
    ASSERT_TRUE(Push(&cache, Frame(320, 180, 200, 60), ""));
    Frame target(1280, 720, 10);
    Compose(&cache, &target);
    EXPECT_EQ(target.Y(c.x, c.y), 200) << c.mode;
    EXPECT_EQ(target.Y(c.x + 319, c.y + 179), 200) << c.mode;
    // A picture at the left edge has no column before it; x - 1 would index the end of the
    // previous row, or before the plane on row 0. The row check below is guarded for the same
    // reason.
    if (c.x > 0) {
      EXPECT_EQ(target.Y(c.x - 1, c.y), 10) << c.mode;
    }
    if (c.y > 0) {
      EXPECT_EQ(target.Y(c.x, c.y - 1), 10) << c.mode;
    }
    // Chroma has half the resolution, so the corner (960, 540) is looked up at row 270, column 480
    // of a plane 640 wide.
    EXPECT_EQ(target.u[static_cast<size_t>(c.y / 2) * 640 + c.x / 2], 60) << c.mode;
  }
  // Wider or taller than the capturer frame: skipped in every mode, the frame
  // untouched and the cached frame still unread.
  for (int mode = 0; mode < 4; ++mode) {
    // Each picture breaks only one limit, 1300 against 1280 columns or 730 against 720 rows, so
    // both checks are exercised separately.
    for (const Frame& big : {Frame(1300, 100, 200), Frame(100, 730, 200)}) {
      lumeth::DefaultVideoCache cache;
      cache.SetMode(mode);
      ASSERT_TRUE(Push(&cache, big, ""));
      Frame target(1280, 720, 10);
      Compose(&cache, &target);
      EXPECT_EQ(target.y, Frame(1280, 720, 10).y) << mode;
      EXPECT_TRUE(cache.HasUnread()) << mode;
    }
  }
}

TEST(DefaultVideoCache, OddSizesComposeWithinTheirPlanes) {
  lumeth::DefaultVideoCache cache;
  // The bottom right corner is the tightest case: the picture starts at 1281 - 641 = 640 and 721 -
  // 481 = 240. The target's chroma planes are 641 x 361, so a 321 x 241 chroma plane placed at
  // (320, 120) ends exactly on their last column and row.
  cache.SetMode(3);
  ASSERT_TRUE(Push(&cache, Frame(641, 481, 90, 70), ""));
  Frame target(1281, 721, 10);
  Compose(&cache, &target);
  EXPECT_EQ(target.Y(1280, 720), 90);
  EXPECT_EQ(target.Y(639, 239), 10);
}

TEST(DefaultVideoCache, SiblingFramesScaleToTheReferenceShare) {
  struct Case {
    int reference_width;
    int reference_height;
    int pushed_width;
  } const kCases[] = {{640, 360, 640}, {1280, 720, 1280}};
  for (const Case& c : kCases) {
    lumeth::DefaultVideoCache cache;
    cache.SetChosenStreamId("z1");
    cache.SetMode(3);
    cache.SetReferenceSize(c.reference_width, c.reference_height);
    Frame sibling(1280, 720, 150);
    // The packed copy lives only until the call returns. A picture of another stream is turned
    // away here, before it takes a place, whereas Push accepts it and Compose drops it.
    lumeth::AddDefaultVideo(&cache, sibling.Tight().data(), 1280, 720, "other", nullptr);
    EXPECT_FALSE(cache.HasUnread());  // not the chosen stream
    lumeth::AddDefaultVideo(&cache, sibling.Tight().data(), 1280, 720, "z1", nullptr);
    ASSERT_TRUE(cache.HasUnread());
    Frame target(1280, 720, 10);
    Compose(&cache, &target);
    // The drawn width equals the reference width: with 640 the picture begins at column 1280 - 640
    // = 640, with 1280 it fills the row and leaves no column to its left to check.
    EXPECT_EQ(target.Y(1280 - c.pushed_width, 719), 150) << c.reference_width;
    if (c.pushed_width < 1280) {
      EXPECT_EQ(target.Y(1280 - c.pushed_width - 1, 719), 10) << c.reference_width;
    }
  }
}

TEST(DefaultVideoCache, PlaceholderFollowsTheReferenceSize) {
  zarn_testing::TempFolder folder;
  // 115200 bytes are one 320 x 240 I420 picture, 76800 * 3 / 2. Every byte is 0x64, which is the
  // luma 100 looked for below.
  folder.WriteFile("image/lianmai/1.yuv", std::string(115200, '\x64'));
  folder.WriteFile("image/lianmai/2.yuv", std::string(115199, '\x64'));  // one byte short
  const std::string pictures = folder.path() + "/";
  std::vector<std::string> lines;
  auto log = [&](int, const std::string& text) { lines.push_back(text); };

  struct Case {
    int reference_width;
    int reference_height;
    int width;
    int height;
  } const kCases[] = {{1280, 720, 320, 240}, {640, 360, 160, 120}};
  for (const Case& c : kCases) {
    lumeth::DefaultVideoCache cache;
    cache.SetChosenStreamId("s1");
    cache.SetMode(3);
    cache.SetReferenceSize(c.reference_width, c.reference_height);
    lumeth::PlaceholderState state;
    lumeth::SetStudentVideoType(&state, &cache, pictures, "s1", 1, log);
    EXPECT_TRUE(cache.last_pushed_is_placeholder());
    EXPECT_EQ(state.type, 1);
    Frame target(1280, 720, 10);
    Compose(&cache, &target);
    EXPECT_EQ(target.Y(1280 - c.width, 720 - c.height), 100) << c.width;
    EXPECT_EQ(target.Y(1280 - c.width - 1, 720 - c.height), 10) << c.width;
    EXPECT_EQ(target.Y(1280 - c.width, 720 - c.height - 1), 10) << c.width;
  }

  // A short or missing picture pushes nothing and says so.
  {
    // The type selects the file by number, so type 2 reads the picture that is one byte short.
    const int type = 2;
    lumeth::DefaultVideoCache cache;
    cache.SetReferenceSize(1280, 720);
    lumeth::PlaceholderState state;
    lines.clear();
    lumeth::SetStudentVideoType(&state, &cache, pictures, "s1", type, log);
    EXPECT_FALSE(cache.HasUnread());
    EXPECT_EQ(lines.back(), "not found image file!");
    lumeth::SetStudentVideoType(&state, &cache, folder.Path("none/"), "s1", 1, log);
    EXPECT_FALSE(cache.HasUnread());
  }

  // The placeholder is pushed again when the capturer's size changes.
  lumeth::DefaultVideoCache cache;
  cache.SetReferenceSize(1280, 720);
  lumeth::PlaceholderState state;
  lumeth::SetStudentVideoType(&state, &cache, pictures, "s1", 1, log);
  Frame target(1280, 720, 10);
  Compose(&cache, &target);
  EXPECT_FALSE(cache.HasUnread());
  // The new size alone is not what is checked: ScaleLastDefaultVideo pushes the picture again,
  // using the type that SetStudentVideoType kept in the same state object.
  cache.SetReferenceSize(640, 360);
  lumeth::ScaleLastDefaultVideo(&state, &cache, pictures, log);
  EXPECT_TRUE(cache.HasUnread());
}

TEST(DefaultVideoCache, WatermarksCheckTheirFileAndTheFrame) {
  zarn_testing::TempFolder folder;
  const std::string pictures = folder.path() + "/";
  Frame untouched(1280, 720, 10);
  Frame frame = untouched;
  // Missing, then short.
  EXPECT_EQ(lumeth::DrawStandingOverlay(pictures, frame.y.data(), frame.u.data(), frame.v.data(),
                                        1280, 720, 1280),
            1);
  // These 18900 bytes are the whole 300 x 63 luma plane without any chroma, so the length check
  // has to count all three planes.
  folder.WriteFile("image/watermark/standing.yuv", std::string(18900, '\xc8'));
  EXPECT_EQ(lumeth::DrawStandingOverlay(pictures, frame.y.data(), frame.u.data(), frame.v.data(),
                                        1280, 720, 1280),
            1);
  EXPECT_EQ(frame.y, untouched.y);

  // Whole: luma 200 with a transparent (16) first byte, chroma 90.
  std::string standing(18900, '\xc8');
  standing[0] = 16;
  // Both chroma planes are 150 x 32, as 63 rows round up to 32.
  standing += std::string(2 * 150 * 32, 'Z');
  folder.WriteFile("image/watermark/standing.yuv", standing);
  EXPECT_EQ(lumeth::DrawStandingOverlay(pictures, frame.y.data(), frame.u.data(), frame.v.data(),
                                        1280, 720, 1280),
            0);
  EXPECT_EQ(frame.Y(952, 34), 10);  // transparent
  EXPECT_EQ(frame.Y(953, 34), 200);
  // The last covered pixel: 952 + 300 - 1 = 1251 and 34 + 63 - 1 = 96.
  EXPECT_EQ(frame.Y(1251, 96), 200);
  EXPECT_EQ(frame.Y(1252, 96), 10);
  // Luma (952, 34) falls on chroma (476, 17). Chroma is written there even though that luma pixel
  // was skipped as transparent.
  EXPECT_EQ(frame.u[17 * 640 + 476], 'Z');

  // The position stays that of the first frame: a narrower frame would be
  // overrun, so it is left alone.
  Frame narrow(640, 360, 10);
  const Frame narrow_before = narrow;
  EXPECT_EQ(lumeth::DrawStandingOverlay(pictures, narrow.y.data(), narrow.u.data(),
                                        narrow.v.data(), 640, 360, 640),
            1);
  EXPECT_EQ(narrow.y, narrow_before.y);

  // The luma plane is 658 x 138 = 90804 bytes. Starting at column 98 it needs 756 columns, which
  // is why the frame 700 wide further down is refused.
  folder.WriteFile("image/watermark/situp.yuv", std::string(90804 + 2 * 329 * 69, '\x50'));
  Frame situp(1280, 720, 10);
  EXPECT_EQ(lumeth::DrawSitupOverlay(pictures, situp.y.data(), situp.u.data(), situp.v.data(),
                                     1280, 720, 1280),
            0);
  EXPECT_EQ(situp.Y(98, 66), 0x50);
  EXPECT_EQ(situp.Y(97, 66), 10);
  Frame small(700, 200, 10);
  const Frame small_before = small;
  EXPECT_EQ(lumeth::DrawSitupOverlay(pictures, small.y.data(), small.u.data(), small.v.data(),
                                     700, 200, 700),
            1);
  EXPECT_EQ(small.y, small_before.y);
}

TEST(DefaultVideoCache, TwoProducersAndAComposer) {
  lumeth::DefaultVideoCache cache;
  cache.SetChosenStreamId("s");
  std::atomic<bool> done{false};
  std::atomic<int> pushed{0};
  auto producer = [&](uint8_t value) {
    Frame frame(64, 36, value);
    for (int i = 0; i < 300; ++i) {
      // Two producers can fill the four places faster than they are drained, so refused pushes are
      // normal and the count is only required to be above zero.
      if (Push(&cache, frame, "s"))
        ++pushed;
      if (i % 50 == 0)
        cache.SetChosenStreamId("s");
    }
  };
  std::thread first(producer, 50);
  std::thread second(producer, 60);
  std::thread composer([&] {
    Frame target(128, 72, 0);
    while (!done) {
      cache.SetReferenceSize(128, 72);
      Compose(&cache, &target);
      const uint8_t value = target.Y(0, 0);
      // The target is kept between rounds, so 0 is possible only until the first picture is drawn.
      // A failed ASSERT leaves just this lambda, and the joins below still complete.
      ASSERT_TRUE(value == 0 || value == 50 || value == 60);
    }
  });
  first.join();
  second.join();
  // Set only after both producers have ended, so the composer keeps running alongside them
  // throughout; joining it before this would never return.
  done = true;
  composer.join();
  EXPECT_GT(pushed.load(), 0);
}

}  // namespace

namespace {

// The pictures generated at build time beside the test program.
TEST(DefaultVideoCache, GeneratedPicturesHaveTheirSizesAndDraw) {
  const std::string program = platform::os::GetProgramFolder() + "/";
  struct Case {
    const char* file;
    size_t bytes;
  } const kCases[] = {
      {"image/watermark/standing.yuv", 18900 + 2 * 150 * 32},
      {"image/watermark/situp.yuv", 90804 + 2 * 329 * 69},
      {"image/watermark/1280_900.yuv", 1280 * 900 * 3 / 2},
      {"image/lianmai/1.yuv", 115200},
      {"image/lianmai/2.yuv", 115200},
  };
  // Sizes are compared exactly, since the loaders refuse a file that is too short, and a wrong
  // picture would otherwise show up only as a missing overlay.
  for (const Case& c : kCases) {
    std::string bytes;
    ASSERT_TRUE(platform::base::ReadWholeFile(program + c.file, &bytes)) << c.file;
    EXPECT_EQ(bytes.size(), c.bytes) << c.file;
  }
  Frame frame(1280, 720, 10);
  EXPECT_EQ(lumeth::DrawSitupOverlay(program, frame.y.data(), frame.u.data(), frame.v.data(), 1280,
                                     720, 1280),
            0);
  EXPECT_EQ(frame.Y(98, 66), 235);  // the light frame of the picture
}

}  // namespace
