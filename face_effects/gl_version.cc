/*
 * Reads the leading number of the GL and GLSL version texts through a string stream and compares
 * both with fixed minimums, writing the error text only on refusal.
 */
#include "face_effects/gl_version.h"

#include <sstream>

namespace wystan {

float ParseFloat(const std::string& text) {
  std::istringstream stream(text);
  float value = 0;
  // Text without a leading number gives 0, which the check below counts as too old.
  if (!(stream >> value))
    return 0;
  return value;
}

bool IsGlVersionSupported(const std::string& gl_version, const std::string& glsl_version,
                          std::string* error) {
  // Compared as floats, so "2.1" and "1.20" pass.
  if (ParseFloat(gl_version) < 2.1f || ParseFloat(glsl_version) < 1.2f) {
    *error = "OpenGL version is too old, we only support above opengl2.1 and glsl1.2.0";
    return false;
  }
  return true;
}

}  // namespace wystan
