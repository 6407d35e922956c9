// The plug-in's engine factory.
#include "plugins/ambrel/default_extension_engine_win.h"
#include "plugins/scaffold/extension_engine.h"

// Gives the caller ownership of the engine that CreateDefaultEngine builds.
std::unique_ptr<ems::ExtensionEngine> CreateExtensionEngine() {
  return ems::CreateDefaultEngine();
}
