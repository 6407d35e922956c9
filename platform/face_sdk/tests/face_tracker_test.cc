/*
 * Checks the tracker on drawn pictures and the model loader on good and broken files. One model
 * text serves both: it is written to a temporary folder and loaded for the picture test, and is
 * the valid case among the file errors. The pictures hold a large ellipse and a small blob of the
 * same colour, so region size alone must decide which is the face.
 */
#include "platform/face_sdk/face_tracker.h"

#include <vector>

#include "gtest/gtest.h"
#include "testing/support/temp_folder.h"

namespace platform {
namespace face_sdk {
namespace {

// Sampling every 4 pixels gives the 16x16 blob 4 x 4 = 16 samples, under the minimum of 48, while
// the ellipse gets well over a thousand.
const char kModel[] =
    "# test model\ncb_min 77\ncb_max 127\ncr_min 133\ncr_max 173\n"
    "sample_step 4\nmin_region_samples 48\n";

TrackerModel LoadTestModel() {
  zarn_testing::TempFolder folder;
  TrackerModel model;
  // EXPECT and not ASSERT, since gtest's ASSERT macros cannot be used in a function that returns a
  // value.
  EXPECT_EQ(0, LoadTrackerModel(folder.WriteFile("m.model", kModel), &model));
  return model;
}

// RGBA picture: blue-grey background with a skin-coloured ellipse (and a
// small skin blob that is not the largest region).
std::vector<unsigned char> Picture(int width, int height, bool with_face) {
  std::vector<unsigned char> rgba(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      unsigned char* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
      // Centre (200, 150), half axes 80 and 100: the ellipse spans x 120 to 280 and y 50 to 250,
      // clear of the blob.
      const double dx = (x - 200) / 80.0, dy = (y - 150) / 100.0;
      const bool blob = x >= 20 && x < 36 && y >= 20 && y < 36;
      const bool skin = with_face && (dx * dx + dy * dy <= 1.0 || blob);
      p[0] = skin ? 224 : 60;
      p[1] = skin ? 172 : 90;
      p[2] = skin ? 140 : 160;
      p[3] = 255;
    }
  }
  return rgba;
}

TEST(FaceTracker, FindsTheLargestSkinRegionAndNoFaceOnABlankPicture) {
  const TrackerModel model = LoadTestModel();
  st_mobile_human_action_t result;
  auto face = Picture(400, 300, true);
  TrackFace(model, face.data(), 400, 300, 400 * 4, &result);
  EXPECT_EQ(1, result.face_count);
  EXPECT_LE(result.left, 200);
  EXPECT_GE(result.right, 200);
  EXPECT_LE(result.top, 150);
  EXPECT_GE(result.bottom, 150);
  // The ellipse begins at x 120 and the blob at 20, so a box that took in the blob would fail
  // here.
  EXPECT_GT(result.left, 100) << "the small blob is not the face";
  EXPECT_GT(result.score, 0.6f);

  auto blank = Picture(400, 300, false);
  // The record still holds the first picture's face, so the count of 0 must be written by this
  // call.
  TrackFace(model, blank.data(), 400, 300, 400 * 4, &result);
  EXPECT_EQ(0, result.face_count);
}

TEST(FaceTracker, ModelFileErrors) {
  zarn_testing::TempFolder folder;
  struct Case {
    const char* name;
    const char* contents;  // null: no file
    int expected;
  } const kCases[] = {
      {"missing file", nullptr, ST_E_FILE_NOT_FOUND},
      {"valid", kModel, 0},
      {"missing key", "cb_min 77\n", ST_E_INVALID_FILE_FORMAT},
      {"text value", "cb_min seventy\n", ST_E_INVALID_FILE_FORMAT},
      {"extra field", "cb_min 77 78\n", ST_E_INVALID_FILE_FORMAT},
      {"zero step",
       "cb_min 77\ncb_max 127\ncr_min 133\ncr_max 173\nsample_step 0\nmin_region_samples 4\n",
       ST_E_INVALID_FILE_FORMAT},
  };
  // Each broken text spoils one thing; "zero step" has every key, so only the value can be
  // refused.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path =
        c.contents ? folder.WriteFile(std::string(c.name) + ".model", c.contents)
                   : folder.Path("absent.model");
    TrackerModel model;
    EXPECT_EQ(c.expected, LoadTrackerModel(path, &model));
  }
}

}  // namespace
}  // namespace face_sdk
}  // namespace platform
