/*
 * Checks that the OpenGL and GLSL version texts are judged together by the numbers they begin
 * with, and that a refusal gives one fixed message.
 */
#include "face_effects/gl_version.h"

#include "gtest/gtest.h"

namespace wystan {
namespace {

TEST(GlVersion, TextsAreReadByTheirLeadingNumber) {
  struct Case {
    const char* gl;
    const char* glsl;
    bool supported;
  } const kCases[] = {
      {"4.6 (Compatibility Profile) Mesa 22.3.6", "4.60", true},
      {"2.1", "1.20", true},
      {"2.0 Mesa 22.3.6", "1.10", false},
      {"2.1", "1.10", false},
      {"OpenGL ES", "1.20", false},
      {"", "", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.gl);
    // Fresh for each case, so an accepted pair must leave the text empty rather than keep an
    // earlier message.
    std::string error;
    EXPECT_EQ(c.supported, IsGlVersionSupported(c.gl, c.glsl, &error));
    EXPECT_EQ(c.supported ? "" : "OpenGL version is too old, we only support above opengl2.1 "
                                 "and glsl1.2.0",
              error);
  }
  EXPECT_FLOAT_EQ(4.6f, ParseFloat("4.6.0 NVIDIA"));
  EXPECT_FLOAT_EQ(0.0f, ParseFloat("none"));
}

}  // namespace
}  // namespace wystan
