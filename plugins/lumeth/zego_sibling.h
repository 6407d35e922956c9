// The sibling ZEGO plug-in's library as Lumeth holds it: found beside
// Lumeth's own version folder, loaded once, and kept until the engine's
// uninitialisation, when the sibling gets null receivers and is released.
// Keeping it loaded matters: Lumeth keeps the sibling's frame input, which
// would dangle once nothing else held the library.
#ifndef PLUGINS_LUMETH_ZEGO_SIBLING_H_
#define PLUGINS_LUMETH_ZEGO_SIBLING_H_

#include <memory>
#include <mutex>
#include <string>

#include "plugins/lumeth/zego_exchange.h"

namespace platform {
namespace os {
class DynamicLibrary;
}
}  // namespace platform

namespace lumeth {

// |module_path| cut before its first "/live/" (the whole path without one),
// followed by "/zego_ext/1.0.0.0/libBrenlow.so".
std::string SiblingPathFor(const std::string& module_path);

// The receiver Lumeth hands the sibling: frames of the chosen stream go into
// the default video cache.
extern "C" void LumethAddDefaultVideo(const uint8_t* data,
                                      int unused1,
                                      int unused2,
                                      int unused3,
                                      int unused4,
                                      int unused5,
                                      const char* stream_id,
                                      int width,
                                      int height);

class ZegoSibling {
 public:
  static ZegoSibling& Instance();

  // Loads the library at |path| unless it is loaded already. false when it
  // cannot be loaded.
  bool Load(const std::string& path);
  // The address of an export of the loaded library, or null.
  void* Symbol(const char* name);
  // Hands the sibling null receivers through the install functions it has,
  // then unloads it. Called once no capturer holds the sibling's input.
  void Release();

 private:
  std::mutex lock_;
  std::unique_ptr<platform::os::DynamicLibrary> library_;
};

}  // namespace lumeth

#endif  // PLUGINS_LUMETH_ZEGO_SIBLING_H_
