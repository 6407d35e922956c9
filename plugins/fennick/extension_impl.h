// The tool plug-in's extension object: the scaffold's context, a new engine
// for each Initialize, and "StartEngine" and "DestroyEngine" answered at this
// level.
#ifndef PLUGINS_FENNICK_EXTENSION_IMPL_H_
#define PLUGINS_FENNICK_EXTENSION_IMPL_H_

#include <memory>
#include <mutex>
#include <string>

#include "plugins/scaffold/extension_context.h"
#include "zarn/extension/extension.h"

namespace fennick {

class ToolEngine;

class ExtensionImpl : public zarn::extension::IExtension {
 public:
  ExtensionImpl();
  ~ExtensionImpl() override;

  int Initialize(zarn::extension::IExtensionManager* host,
                 zarn::extension::IExtensionEventNotify* events) override;
  int Uninitialize() override;
  int CallMethod(const char* method,
                 int method_length,
                 const char* params,
                 int params_length,
                 zarn::extension::IExtensionMethodCallback* callback) override;

 private:
  void StartEngine(const std::string& params, zarn::extension::IExtensionMethodCallback* callback);
  void DestroyEngine(zarn::extension::IExtensionMethodCallback* callback);

  // Kept apart from the context lock: the engine's threads never wait for
  // it, so Uninitialize can join them while holding it.
  std::mutex lifecycle_;
  ExtensionContext context_;
  std::unique_ptr<ToolEngine> engine_;
};

}  // namespace fennick

#endif  // PLUGINS_FENNICK_EXTENSION_IMPL_H_
