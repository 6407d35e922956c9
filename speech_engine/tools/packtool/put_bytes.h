// Little-endian record writing for the section writers (this machine is
// little-endian, like the engine's packs).
#ifndef SPEECH_ENGINE_TOOLS_PACKTOOL_PUT_BYTES_H_
#define SPEECH_ENGINE_TOOLS_PACKTOOL_PUT_BYTES_H_

#include <string>

namespace packtool {

template <typename T>
void Put(std::string& out, T value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

}  // namespace packtool

#endif  // SPEECH_ENGINE_TOOLS_PACKTOOL_PUT_BYTES_H_
