// libTindle.so: the scaffold's extension object over the voice engine.
#include <memory>

#include "plugins/scaffold/extension_engine.h"
#include "plugins/tindle/voice_extension_engine.h"

std::unique_ptr<ems::ExtensionEngine> CreateExtensionEngine() {
  return std::make_unique<tindle::VoiceExtensionEngine>();
}

// Between Uninitialize and the next Initialize the page's calls find no
// engine and are answered with code 4.
bool ExtensionDropsEngineOnUninitialize() {
  return true;
}
