#ifndef FACE_EFFECTS_WYSTAN_DIR_H_
#define FACE_EFFECTS_WYSTAN_DIR_H_

#include <string>

namespace wystan {

// The folder of the model and the processor probe: the program folder
// followed by "extensions/Wystan/SenseME/" (ends in "/").
std::string GetWystanDir();

extern const char kModelFile[];
extern const char kProbeProgram[];

}  // namespace wystan

#endif  // FACE_EFFECTS_WYSTAN_DIR_H_
