#ifndef FACE_EFFECTS_GL_VERSION_H_
#define FACE_EFFECTS_GL_VERSION_H_

#include <string>

namespace wystan {

// The leading decimal number of a version text ("4.6 (Compatibility Profile)
// Mesa 22.3.6" gives 4.6); 0 when the text starts with none.
float ParseFloat(const std::string& text);

// Whether GL and GLSL version texts name at least GL 2.1 and GLSL 1.2;
// otherwise |error| gets the failure text.
bool IsGlVersionSupported(const std::string& gl_version, const std::string& glsl_version,
                          std::string* error);

}  // namespace wystan

#endif  // FACE_EFFECTS_GL_VERSION_H_
