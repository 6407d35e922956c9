// Screenshot of a real X11 window: Xvfb on a free display, a test window with
// a known title and two coloured halves, and the JPEG decoded again.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "plugins/ambrel/tests/engine_fixture.h"
#include "testing/support/xvfb_test_window.h"

namespace ambrel_test {
namespace {

using zarn_testing::DecodeJpegFile;
using zarn_testing::kLeftColour;
using zarn_testing::kRightColour;
using zarn_testing::kWindowHeight;
using zarn_testing::kWindowWidth;
using zarn_testing::NearColour;
using zarn_testing::RgbPicture;
using zarn_testing::TestWindow;
using zarn_testing::Xvfb;

// The clipping cases below fix the window's size: x 150 leaves 50 columns and y 50 leaves 50 rows,
// so it measures 200 by 100, with the colour boundary at column 100.
constexpr int kWidth = kWindowWidth;
constexpr int kHeight = kWindowHeight;

TEST_F(EngineTest, ScreenshotOfAnXvfbWindowMatchesItsColours) {
  Xvfb xvfb;
  if (!xvfb.Start())
    GTEST_SKIP() << "Xvfb cannot start";
  // No request carries a display name, so the environment has to point at Xvfb before the engine
  // starts. The last argument overwrites a DISPLAY that is already set; without it the test could
  // capture the developer's own desktop.
  setenv("DISPLAY", xvfb.display().c_str(), 1);
  TestWindow window;
  ASSERT_TRUE(window.Open(xvfb.display(), "Zarn Test"));
  StartEngine();

  struct Case {
    const char* name;
    std::string params;
    int width;
    int height;
    // Selects the colour check. Columns 10 to 69 of the second case lie wholly left of column 100,
    // while the third case starts at 150 and sees only the right half.
    bool right_half_visible;
  } const kCases[] = {
      {"default rectangle", "{\"live_id\": \"l1\", \"filename\": \"a.jpg\"}", kWidth, kHeight,
       true},
      {"given rectangle", "{\"live_id\": \"l1\", \"filename\": \"b.jpg\", \"x\": 10, \"y\": 20, "
                          "\"width\": 60, \"height\": 30}",
       60, 30, false},
      {"clipped to the window", "{\"live_id\": \"l1\", \"filename\": \"c.jpg\", \"x\": 150, "
                                "\"y\": 50, \"width\": 500, \"height\": 500}",
       50, 50, true},
  };
  for (const Case& c : kCases) {
    zarn_testing::RecordedAnswer answer = CallOnce("Screenshot", c.params);
    ASSERT_TRUE(answer.success) << c.name << " " << answer.text;
    // A picture lands in a folder named after live_id, under the snapshot folder of tn1.
    std::string file = DataPath("localpages/tn1/snapshot/l1/") + Parse(c.params)["filename"].asString();
    RgbPicture picture;
    ASSERT_TRUE(DecodeJpegFile(file, &picture)) << c.name;
    EXPECT_EQ(picture.width, c.width) << c.name;
    EXPECT_EQ(picture.height, c.height) << c.name;
    // A full-width picture is sampled at columns 50 and 150, far from the boundary where JPEG
    // compression mixes the colours. The same loss is why colours are compared by nearness, not
    // equality.
    if (c.right_half_visible && c.width == kWidth) {
      EXPECT_TRUE(NearColour(picture.At(kWidth / 4, kHeight / 2), kLeftColour)) << c.name;
      EXPECT_TRUE(NearColour(picture.At(3 * kWidth / 4, kHeight / 2), kRightColour)) << c.name;
    } else if (c.right_half_visible) {
      EXPECT_TRUE(NearColour(picture.At(c.width / 2, c.height / 2), kRightColour)) << c.name;
    } else {
      EXPECT_TRUE(NearColour(picture.At(c.width / 2, c.height / 2), kLeftColour)) << c.name;
    }
  }

  // Two windows are open from here on, so the request has to pick this one by its title. Exact
  // width and unshifted colours show that the picture holds the window's content without its
  // frame.
  TestWindow framed;
  ASSERT_TRUE(framed.Open(xvfb.display(), "Framed Test", true));
  zarn_testing::RecordedAnswer inside_frame = CallOnce(
      "Screenshot", "{\"window_name\": \"Framed Test\", \"live_id\": \"l1\", \"filename\": \"f.jpg\"}");
  ASSERT_TRUE(inside_frame.success) << inside_frame.text;
  RgbPicture framed_picture;
  ASSERT_TRUE(DecodeJpegFile(DataPath("localpages/tn1/snapshot/l1/f.jpg"), &framed_picture));
  EXPECT_EQ(framed_picture.width, kWidth);
  EXPECT_TRUE(NearColour(framed_picture.At(kWidth / 4, kHeight / 2), kLeftColour));
  EXPECT_TRUE(NearColour(framed_picture.At(3 * kWidth / 4, kHeight / 2), kRightColour));

  // A full disk: the capture fails and the client lives on (libjpeg's own handler exits).
  const std::string full = DataPath("localpages/tn1/snapshot/l1/full.jpg");
  // Opening /dev/full succeeds and writing to it fails with "no space left", so the error strikes
  // in the middle of writing the JPEG. The link needs the l1 folder, which the captures above have
  // created.
  ASSERT_EQ(symlink("/dev/full", full.c_str()), 0);
  zarn_testing::RecordedAnswer disk_full =
      CallOnce("Screenshot", "{\"live_id\": \"l1\", \"filename\": \"full.jpg\"}");
  EXPECT_EQ(disk_full.code, 8);
  // ret is a JSON string whose text is "{}", not a nested object, hence asString.
  EXPECT_EQ(Parse(disk_full.text)["ret"].asString(), "{}");

  // A rectangle whose right or bottom edge lies beyond INT_MAX is clipped to the window.
  zarn_testing::RecordedAnswer huge = CallOnce(
      "Screenshot", "{\"live_id\": \"l1\", \"filename\": \"h.jpg\", \"x\": 150, \"y\": 50, "
                    "\"width\": 2147483647, \"height\": 2147483647}");
  // 150 + 2147483647 does not fit a 32-bit int. A wrapped sum would turn negative and spoil the
  // clipping; the expected result is again 50 by 50.
  ASSERT_TRUE(huge.success) << huge.text;
  RgbPicture clipped;
  ASSERT_TRUE(DecodeJpegFile(DataPath("localpages/tn1/snapshot/l1/h.jpg"), &clipped));
  EXPECT_EQ(clipped.width, kWidth - 150);
  EXPECT_EQ(clipped.height, kHeight - 50);

  zarn_testing::RecordedAnswer unknown =
      CallOnce("Screenshot", "{\"window_name\": \"No Such Window\", \"filename\": \"d.jpg\"}");
  EXPECT_EQ(unknown.code, 8);
  EXPECT_EQ(Parse(unknown.text)["ret"].asString(), "{}");

  // A snapshot folder that cannot be made: one plain-text failure, nothing captured.
  file_system_.fail_create = "snapshot/l2";
  // l2 is a fresh live_id: the folder of l1 exists by now, so its creation could no longer be made
  // to fail. This answer is compared as it stands because it is not JSON.
  zarn_testing::RecordedAnswer no_folder = CallOnce("Screenshot", "{\"live_id\": \"l2\"}");
  EXPECT_EQ(no_folder.code, 8);
  EXPECT_EQ(no_folder.text, "[Error] create jpg_file directory failed!");
}

TEST_F(EngineTest, ScreenshotWithoutADisplayAnswersEight) {
  // No X server is expected at this display number, so connecting fails. The answer must be the
  // same code 8 as for an unknown window.
  setenv("DISPLAY", ":9999", 1);
  StartEngine();
  zarn_testing::RecordedAnswer answer = CallOnce("Screenshot", "{}");
  EXPECT_EQ(answer.code, 8);
  EXPECT_EQ(Parse(answer.text)["ret"].asString(), "{}");
}

}  // namespace
}  // namespace ambrel_test
