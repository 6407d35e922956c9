// The beautify pass on Mesa under Xvfb, driven step by step: an unthreaded
// engine owns the GL context on the test thread, and the test runs the
// worker's passes itself.
#include <cmath>
#include <string>

#include "face_effects/beautify_engine.h"
#include "face_effects/tests/gl_test_environment.h"
#include "face_effects/tests/synthetic_face.h"
#include "face_effects/wystan_dir.h"
#include "gtest/gtest.h"
#include "platform/face_sdk/call_log.h"

namespace wystan {
namespace {

// Each test gets a fresh fixture and so an engine of its own. The call log is cleared before
// Start, so it holds nothing from earlier tests.
class BeautifyEffectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseTestDisplay();
    platform::face_sdk::ClearCallLog();
    engine_.Start(false);
    // A fatal failure here makes gtest skip the test body, which needs a working GL context;
    // TearDown still runs.
    ASSERT_TRUE(engine_.IsRunning());
  }
  void TearDown() override { engine_.Stop(); }

  void Push(I420Picture& picture) {
    engine_.PushFrame(picture.planes[0], picture.planes[1], picture.planes[2], picture.width,
                      picture.height, picture.strides);
  }
  bool Pull(I420Picture* picture) {
    // The height goes in as that of the planes, and a frame of another height is refused; the
    // width is only an output.
    int width = 0, height = picture->height;
    return engine_.PullFrame(picture->planes[0], picture->planes[1], picture->planes[2], &width,
                             &height, picture->strides);
  }
  void ProcessNext() { engine_.worker_for_testing()->ProcessNext(); }

  // Push, process and pull one frame.
  I420Picture Beautify(const I420Picture& input) {
    I420Picture picture = input;
    // Points the planes at this copy's own buffers. Pointers copied from the input would lead into
    // its storage, and the pull would write the result over the picture that the tests compare
    // with.
    picture.planes[0] = picture.y.data(), picture.planes[1] = picture.u.data(),
    picture.planes[2] = picture.v.data();
    Push(picture);
    ProcessNext();
    // EXPECT and not ASSERT, since ASSERT returns without a value and this method must return a
    // picture.
    EXPECT_TRUE(Pull(&picture));
    return picture;
  }

  BeautifyEngine engine_{WorkerSettings{GetWystanDir()}};
};

// True outside an ellipse with half axes of 200 and 240 pixels around the face centre: 200 columns
// to the side gives exactly 1.0 and is still face, 201 is background. The 16 x 16 top left corner,
// where Marker samples, is left out.
bool Background(int x, int y) {
  const double dx = (x - kFaceCentreX) / 200.0, dy = (y - kFaceCentreY) / 240.0;
  return dx * dx + dy * dy > 1.0 && !(x < 16 && y < 16);
}

// Twelve columns, from kEdgeX - 6 to kEdgeX + 5, over the full height: smoothing must not blur a
// strong edge.
bool AroundTheEdge(int x, int /*y*/) {
  return x >= kEdgeX - 6 && x < kEdgeX + 6;
}

TEST_F(BeautifyEffectTest, SkinIsSmoothedAndWhitenedWhileTheBackgroundStays) {
  const I420Picture input = MakeSyntheticFace();
  const I420Picture output = Beautify(input);
  const Region before = MeasureLuma(input, InsideFaceCore);
  const Region after = MeasureLuma(output, InsideFaceCore);
  // The variance must drop below a third: 90 before would need less than 30 after.
  EXPECT_LT(after.variance * 3, before.variance) << before.variance << " -> " << after.variance;
  EXPECT_GT(after.mean, before.mean + 5) << "whitening lifts the skin";
  EXPECT_LE(MaxLumaDifference(input, output, Background), 3);
  EXPECT_LE(MaxLumaDifference(input, output, AroundTheEdge), 3);

  // The tracker found one face in the composed picture that was handed in.
  bool saw_face = false;
  for (const auto& call : platform::face_sdk::GetCallLog()) {
    if (call.name == "st_mobile_beautify_process_and_output_texture") {
      EXPECT_EQ(1, call.numbers[5]);
      saw_face = true;
    }
  }
  // Without this flag a log that lacks the call would pass, as the loop would have checked
  // nothing.
  EXPECT_TRUE(saw_face);
}

TEST_F(BeautifyEffectTest, EveryParameterAtZeroLeavesThePicture) {
  for (unsigned int type : {0u, 1u, 2u})
    engine_.SetParam(type, 0);
  const I420Picture input = MakeSyntheticFace();
  const I420Picture output = Beautify(input);
  // Processed frames may be off by 2 levels; only an unprocessed pull has to match exactly, as in
  // PullsFollowTheRingRules.
  EXPECT_LE(MaxLumaDifference(input, output, [](int, int) { return true; }), 2);
}

TEST_F(BeautifyEffectTest, NoFaceOnABlankFrame) {
  const I420Picture input = MakeSyntheticFace(40, false);
  const I420Picture output = Beautify(input);
  // The parameters keep their defaults here, the same ones that whiten the skin in the first test,
  // so an unchanged picture shows that the effect depends on a face.
  EXPECT_LE(MaxLumaDifference(input, output, [](int, int) { return true; }), 2);
  const auto log = platform::face_sdk::GetCallLog();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ("st_mobile_beautify_process_and_output_texture", log.back().name);
  EXPECT_EQ(0, log.back().numbers[5]);
}

TEST_F(BeautifyEffectTest, PageParameterTypesMapToSdkNumbers) {
  // Drops whatever the start logged, so that only the calls made below are counted.
  platform::face_sdk::ClearCallLog();
  // Values are hundredths: type 3 with -10 must reach the SDK as number 5 with -0.1. Type 10 is
  // out of range and must cause no call; it stands last so that the three recorded calls line up
  // by index with the first three rows.
  struct Case {
    unsigned int type;
    int value;
    int number;  // 0: ignored
    float sdk_value;
  } const kCases[] = {{0, 50, 1, 0.5f}, {9, 100, 11, 1.0f}, {3, -10, 5, -0.1f}, {10, 50, 0, 0}};
  for (const auto& c : kCases)
    engine_.SetParam(c.type, c.value);
  std::vector<platform::face_sdk::CallRecord> calls;
  for (const auto& call : platform::face_sdk::GetCallLog()) {
    if (call.name == "st_mobile_beautify_setparam")
      calls.push_back(call);
  }
  ASSERT_EQ(3u, calls.size());
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(kCases[i].number, calls[i].numbers[0]);
    EXPECT_NEAR(kCases[i].sdk_value, calls[i].numbers[1], 1e-6);
  }
}

// The corner marker tells which pushed frame a pull delivered.
int Marker(const I420Picture& picture) {
  return picture.Y(4, 4);
}

TEST_F(BeautifyEffectTest, PullsFollowTheRingRules) {
  I420Picture frame0 = MakeSyntheticFace(80);
  I420Picture out = MakeSyntheticFace(0);
  Push(frame0);
  ASSERT_TRUE(Pull(&out)) << "before any processing the newest frame comes back";
  EXPECT_EQ(0, MaxLumaDifference(frame0, out, [](int, int) { return true; }));

  ProcessNext();
  ASSERT_TRUE(Pull(&out));
  // The markers used here lie 20 apart, so an allowance of 2 cannot confuse two frames.
  EXPECT_NEAR(80, Marker(out), 2);
  EXPECT_TRUE(engine_.worker_for_testing()->GetRingInfo().first_processed);

  I420Picture frame1 = MakeSyntheticFace(100);
  Push(frame1);
  EXPECT_FALSE(Pull(&out)) << "once beautified, unprocessed frames are dropped";

  // Two behind the pushes: the pull skips two frames.
  I420Picture frame2 = MakeSyntheticFace(120), frame3 = MakeSyntheticFace(140);
  Push(frame2);
  Push(frame3);
  // Three passes for the three waiting frames; the one pull after them must deliver the last,
  // marked 140, and not 100 or 120.
  for (int i = 0; i < 3; ++i)
    ProcessNext();
  ASSERT_TRUE(Pull(&out));
  EXPECT_NEAR(140, Marker(out), 2);
}

TEST_F(BeautifyEffectTest, RgbaImagesAreBeautifiedInPlace) {
  I420Picture face = MakeSyntheticFace();
  std::vector<unsigned char> rgba(static_cast<size_t>(kFaceWidth) * kFaceHeight * 4);
  for (int y = 0; y < kFaceHeight; ++y) {
    for (int x = 0; x < kFaceWidth; ++x) {
      const bool skin = InsideFaceCore(x, y);
      unsigned char* p = &rgba[(static_cast<size_t>(y) * kFaceWidth + x) * 4];
      p[0] = skin ? 224 : 60, p[1] = skin ? 172 : 90, p[2] = skin ? 140 : 160, p[3] = 255;
    }
  }
  const std::vector<unsigned char> before = rgba;
  EXPECT_EQ(1, engine_.ProcessRgba(rgba.data(), 0, kFaceWidth, kFaceHeight));
  // Byte offset of the face centre at four bytes per pixel. Adding 1 picks green, 172 before the
  // call, which whitening must raise; index 4 below is the red byte of the second pixel in the top
  // row.
  const size_t centre = (static_cast<size_t>(kFaceCentreY) * kFaceWidth + kFaceCentreX) * 4;
  EXPECT_GT(rgba[centre + 1], before[centre + 1]) << "whitened";
  EXPECT_EQ(before[4], rgba[4]) << "background kept";
}

}  // namespace
}  // namespace wystan
