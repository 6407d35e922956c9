#ifndef PLUGINS_SCAFFOLD_EXTENSION_IMPL_H_
#define PLUGINS_SCAFFOLD_EXTENSION_IMPL_H_

#include <atomic>
#include <memory>
#include <mutex>

#include "plugins/scaffold/extension_context.h"
#include "plugins/scaffold/extension_engine.h"
#include "zarn/extension/extension.h"

// The plug-in object GetIExtension hands out: one static instance per library.
// The engine is made on the first Initialize, survives Uninitialize and is
// reused by a later Initialize; it is destroyed when the library unloads.
class ExtensionImpl : public zarn::extension::IExtension {
 public:
  ExtensionImpl();
  ~ExtensionImpl() override;

  // 0, or -1 when already initialised (nothing changes then).
  int Initialize(zarn::extension::IExtensionManager* host,
                 zarn::extension::IExtensionEventNotify* events) override;
  // Lets a held engine shut down, then 0, or -1 when not initialised.
  int Uninitialize() override;
  // Always 0; answers (4, "") before the first Initialize.
  int CallMethod(const char* method,
                 int method_length,
                 const char* params,
                 int params_length,
                 zarn::extension::IExtensionMethodCallback* callback) override;

  ExtensionContext* context() { return &context_; }

  static ExtensionImpl* Instance();

 private:
  // Serialises Initialize and Uninitialize. It is separate from the context
  // lock so that engine threads can still log while UnInitialize waits for
  // them to finish, instead of dead-locking on the context lock.
  std::mutex life_cycle_lock_;
  ExtensionContext context_;
  // Declared after the context so that the engine is destroyed first and can
  // never outlive the context it was given.
  std::unique_ptr<ems::ExtensionEngine> engine_;
  // The engine as CallMethod reads it: without the life-cycle lock, from any
  // host thread, while Initialize may run on another.
  std::atomic<ems::ExtensionEngine*> dispatch_engine_{nullptr};
};

#endif  // PLUGINS_SCAFFOLD_EXTENSION_IMPL_H_
