// libTeskin.so: the scaffold's extension object over the snapshot engine.
#include <memory>

#include "plugins/scaffold/extension_engine.h"
#include "plugins/teskin/ma_extension_engine.h"

std::unique_ptr<ems::ExtensionEngine> CreateExtensionEngine() {
  return std::make_unique<ems::MAExtensionEngine>();
}
