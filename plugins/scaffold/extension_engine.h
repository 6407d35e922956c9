// The engine behind a plug-in's ExtensionImpl. Each plug-in derives its engine
// from ExtensionEngine and defines CreateExtensionEngine.
#ifndef PLUGINS_SCAFFOLD_EXTENSION_ENGINE_H_
#define PLUGINS_SCAFFOLD_EXTENSION_ENGINE_H_

#include <memory>
#include <string>

#include "zarn/extension/extension_callbacks.h"

class ExtensionContext;

namespace ems {

class ExtensionEngine {
 public:
  virtual ~ExtensionEngine() = default;
  // Called on every successful ExtensionImpl::Initialize; the context outlives
  // the engine's use of it. The result is ignored.
  virtual int Initialize(ExtensionContext* context) = 0;
  // Called on every ExtensionImpl::Uninitialize. Threads the engine started
  // must be stopped before it returns.
  virtual int UnInitialize() = 0;
  // One page call. May run on several host threads at once; answers through
  // callback now or later.
  virtual void DispatchMethod(const std::string& method,
                              const std::string& params,
                              zarn::extension::IExtensionMethodCallback* callback) = 0;
};

}  // namespace ems

// Defined by each plug-in: makes the plug-in's one engine. ExtensionImpl calls
// it on the first Initialize and keeps the engine until the library unloads.
std::unique_ptr<ems::ExtensionEngine> CreateExtensionEngine();

// A plug-in may define this to answer true: Uninitialize then also drops the
// plug-in's reference to its engine, so CallMethod answers (4, "") until the
// next Initialize hands the same engine out again. The scaffold's own
// definition is weak and answers false.
bool ExtensionDropsEngineOnUninitialize();

#endif  // PLUGINS_SCAFFOLD_EXTENSION_ENGINE_H_
