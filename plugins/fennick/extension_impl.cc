#include "plugins/fennick/extension_impl.h"

#include "platform/gui_thread/gui_thread.h"
#include "plugins/fennick/answers.h"
#include "plugins/fennick/tool_engine.h"
#include "plugins/scaffold/method_answer.h"

namespace fennick {

ExtensionImpl::ExtensionImpl() = default;

ExtensionImpl::~ExtensionImpl() {
  std::lock_guard<std::mutex> lock(lifecycle_);
  engine_.reset();
}

int ExtensionImpl::Initialize(zarn::extension::IExtensionManager* host,
                              zarn::extension::IExtensionEventNotify* events) {
  std::lock_guard<std::mutex> lock(lifecycle_);
  {
    std::lock_guard<std::recursive_mutex> context_lock(context_.lock());
    if (context_.initialized())
      return -1;
    context_.Attach(host, events);
  }
  // The folder picker's GUI thread (started only if a dialog shows) lives
  // until Uninitialize.
  platform::gui_thread::AddUser();
  // An engine kept from an earlier start was stopped by Uninitialize.
  engine_.reset();
  engine_ = std::make_unique<ToolEngine>();
  engine_->Initialize(&context_);
  return 0;
}

int ExtensionImpl::Uninitialize() {
  std::lock_guard<std::mutex> lock(lifecycle_);
  if (!context_.initialized())
    return -1;
  // The engine's threads stop and are joined first; only then is the context
  // cleared, so no thread ever meets a cleared sink.
  if (engine_)
    engine_->UnInitialize();
  // No dialog is open any more: the GUI thread stops now, before the
  // process's end, while all of Qt is still there.
  platform::gui_thread::RemoveUser();
  std::lock_guard<std::recursive_mutex> context_lock(context_.lock());
  context_.Detach();
  return 0;
}

int ExtensionImpl::CallMethod(const char* method,
                              int,
                              const char* params,
                              int,
                              zarn::extension::IExtensionMethodCallback* callback) {
  const std::string name = method ? method : "";
  const std::string text = params ? params : "";
  if (name == "StartEngine") {
    StartEngine(text, callback);
    return 0;
  }
  if (name == "DestroyEngine") {
    DestroyEngine(callback);
    return 0;
  }
  // The host calls from one thread; the lifecycle lock is not held while the
  // handler answers.
  ToolEngine* engine;
  {
    std::lock_guard<std::mutex> lock(lifecycle_);
    engine = engine_.get();
  }
  if (!engine) {
    scaffold::AnswerFailure(callback, 4, "");
    return 0;
  }
  engine->CallMethod(name, text, callback);
  return 0;
}

void ExtensionImpl::StartEngine(const std::string& params,
                                zarn::extension::IExtensionMethodCallback* callback) {
  ToolEngine* engine;
  {
    std::lock_guard<std::mutex> lock(lifecycle_);
    engine = engine_.get();
  }
  if (!engine) {
    scaffold::AnswerFailure(callback, 4, "");
    return;
  }
  Params parsed(params);
  if (!parsed.parsed()) {
    scaffold::AnswerFailure(callback, 2, "json params parse error");
    return;
  }
  if (!parsed.IsString("appId")) {
    scaffold::AnswerFailure(callback, 2, "json params error");
    return;
  }
  zarn::extension::IExtensionMediaStreamDelegate* media = nullptr;
  {
    std::lock_guard<std::recursive_mutex> context_lock(context_.lock());
    zarn::extension::IExtensionManager* host = context_.host();
    if (!host) {
      scaffold::AnswerFailure(callback, 3, "");
      return;
    }
    media = host->GetMediaStreamDelegate();
  }
  const std::string name = engine->GetSdkName();
  if (media)
    media->RegisterProvider(name.c_str(), static_cast<int>(name.size()), this);
  scaffold::AnswerSuccess(callback, "");
}

void ExtensionImpl::DestroyEngine(zarn::extension::IExtensionMethodCallback* callback) {
  std::unique_ptr<ToolEngine> engine;
  {
    std::lock_guard<std::mutex> lock(lifecycle_);
    engine = std::move(engine_);
  }
  if (engine) {
    engine->UnInitialize();
    engine.reset();
  }
  scaffold::AnswerSuccess(callback, "");
}

}  // namespace fennick
