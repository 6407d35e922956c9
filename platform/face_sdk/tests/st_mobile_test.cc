/*
 * Tests the SDK layer through its C calls: which parameter numbers are accepted, that a destroyed
 * handle is refused, what is logged, and how pictures are converted. Set failures and the call log
 * outlast a single call, so the fixture clears them around each test.
 */
#include "platform/face_sdk/st_mobile.h"

#include <libyuv/convert_argb.h>

#include <vector>

#include "gtest/gtest.h"
#include "platform/face_sdk/call_log.h"
#include "testing/support/temp_folder.h"

namespace platform {
namespace face_sdk {
namespace {

class StMobileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearCallLog();
    ClearFailures();
  }
  // A failure left set would make later tests in the same process fail.
  void TearDown() override { ClearFailures(); }
};

TEST_F(StMobileTest, ParameterNumbersOutsideTheTableAreRefused) {
  st_handle_t beautifier = nullptr;
  ASSERT_EQ(0, st_mobile_beautify_create(&beautifier));
  for (int number = -1; number <= 12; ++number) {
    // Of the numbers -1 to 12, the four refused are -1, 0, 2 and 12.
    const bool known = number == 1 || (number >= 3 && number <= 11);
    EXPECT_EQ(known, st_mobile_beautify_setparam(beautifier, number, 0.5f) == 0) << number;
  }
  EXPECT_EQ(0, st_mobile_beautify_destroy(beautifier));
  EXPECT_EQ(ST_E_HANDLE, st_mobile_beautify_setparam(beautifier, 3, 0.5f)) << "stale handle";
}

TEST_F(StMobileTest, CallsAreLoggedAndInjectedFailuresReturned) {
  SetFailure("st_mobile_beautify_create", -5);
  // Starts as a non-null value that is never followed, so the null check below proves that a
  // failing create clears it.
  st_handle_t beautifier = reinterpret_cast<st_handle_t>(1);
  EXPECT_EQ(-5, st_mobile_beautify_create(&beautifier));
  EXPECT_EQ(nullptr, beautifier);
  EXPECT_EQ(0, st_mobile_set_sse_only(1));
  EXPECT_TRUE(IsSseOnly());
  zarn_testing::TempFolder folder;
  st_handle_t tracker = nullptr;
  EXPECT_EQ(ST_E_FILE_NOT_FOUND,
            st_mobile_human_action_create(folder.Path("none").c_str(), 0x20040, &tracker));
  const auto log = GetCallLog();
  // Failed calls count too: two of these three records are failures.
  ASSERT_EQ(3u, log.size());
  EXPECT_EQ("st_mobile_beautify_create", log[0].name);
  EXPECT_EQ(-5, log[0].result);
  EXPECT_EQ("st_mobile_set_sse_only", log[1].name);
  EXPECT_EQ("st_mobile_human_action_create", log[2].name);
  EXPECT_EQ(folder.Path("none"), log[2].text);
  EXPECT_EQ(std::vector<double>{0x20040}, log[2].numbers);
}

TEST_F(StMobileTest, ColourConversionFortyIsI420ToRgbaBytes) {
  const int width = 6, height = 3;  // odd chroma rows
  // 18 bytes of Y, then two chroma planes of 3x2, 30 bytes in all. The fill runs from 40 to 40 +
  // 29 * 7 = 243, so no value wraps or repeats and a misplaced plane shows.
  std::vector<unsigned char> i420(width * height + 2 * 3 * 2);
  for (size_t i = 0; i < i420.size(); ++i)
    i420[i] = static_cast<unsigned char>(40 + i * 7);
  std::vector<unsigned char> rgba(width * height * 4), expected(width * height * 4);
  ASSERT_EQ(0, st_mobile_color_convert(i420.data(), rgba.data(), width, height, ST_CVT_I420_RGBA));
  const unsigned char* u = i420.data() + width * height;
  // The reference gets its plane positions by hand, with V 6 bytes after U, independently of the
  // rounding in the tested call.
  libyuv::I420ToABGR(i420.data(), width, u, 3, u + 6, 3, expected.data(), width * 4, width,
                     height);
  EXPECT_EQ(expected, rgba);
  EXPECT_NE(0, st_mobile_color_convert(i420.data(), rgba.data(), width, height, 41));
}

}  // namespace
}  // namespace face_sdk
}  // namespace platform
