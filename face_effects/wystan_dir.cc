/*
 * Appends a fixed subfolder to the program folder; its trailing slash lets relative names follow
 * directly.
 */
#include "face_effects/wystan_dir.h"

#include "platform/os/folders.h"

namespace wystan {

const char kModelFile[] = "models/M_SenseME_Face_Video_5.3.3.model";
const char kProbeProgram[] = "runtime_check";

std::string GetWystanDir() {
  return platform::os::GetProgramFolder() + "/extensions/Wystan/SenseME/";
}

}  // namespace wystan
