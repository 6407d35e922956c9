// The plug-in's engine factory: the engine works in the library's own folder.
#include "plugins/gimbrel/module_folder.h"
#include "plugins/gimbrel/zari_extension_engine.h"

std::unique_ptr<ems::ExtensionEngine> CreateExtensionEngine() {
  return std::make_unique<ems::ZariExtensionEngine>(gimbrel::ModuleFolder());
}
