#include "plugins/scaffold/extension_impl.h"

#include <string>

#include "plugins/scaffold/method_answer.h"

__attribute__((weak)) bool ExtensionDropsEngineOnUninitialize() {
  return false;
}

ExtensionImpl::ExtensionImpl() = default;

ExtensionImpl::~ExtensionImpl() {
  dispatch_engine_.store(nullptr);
}

ExtensionImpl* ExtensionImpl::Instance() {
  static ExtensionImpl instance;
  return &instance;
}

int ExtensionImpl::Initialize(zarn::extension::IExtensionManager* host,
                              zarn::extension::IExtensionEventNotify* events) {
  std::lock_guard<std::mutex> life_cycle(life_cycle_lock_);
  if (context_.initialized())
    return -1;
  context_.Attach(host, events);
  if (!engine_) {
    engine_ = CreateExtensionEngine();
    dispatch_engine_.store(engine_.get());
  }
  if (engine_)
    engine_->Initialize(&context_);
  // An engine dropped by the last Uninitialize is handed out again.
  dispatch_engine_.store(engine_.get());
  return 0;
}

int ExtensionImpl::Uninitialize() {
  std::lock_guard<std::mutex> life_cycle(life_cycle_lock_);
  // The engine shuts down even when the context is not initialised, so a
  // second Uninitialize still lets it release what it holds.
  if (engine_)
    engine_->UnInitialize();
  if (ExtensionDropsEngineOnUninitialize())
    dispatch_engine_.store(nullptr);
  if (!context_.initialized())
    return -1;
  context_.Detach();
  return 0;
}

int ExtensionImpl::CallMethod(const char* method,
                              int /*method_length*/,
                              const char* params,
                              int /*params_length*/,
                              zarn::extension::IExtensionMethodCallback* callback) {
  // Both texts are read to their NUL; the lengths are not relied upon.
  std::string method_text = method ? method : "";
  std::string params_text = params ? params : "";
  ems::ExtensionEngine* engine = dispatch_engine_.load();
  if (!engine) {
    scaffold::AnswerFailure(callback, scaffold::kNoEngine, "");
    return 0;
  }
  engine->DispatchMethod(method_text, params_text, callback);
  return 0;
}
