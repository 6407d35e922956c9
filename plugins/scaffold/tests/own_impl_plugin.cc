// A plug-in with an extension object of its own on the scaffold's context: it
// answers "own:<method>" and keeps its own ExtensionImpl, which has another
// layout than the scaffold's.
#include <mutex>
#include <string>

#include "plugins/scaffold/extension_context.h"
#include "plugins/scaffold/method_answer.h"
#include "zarn/extension/extension.h"

// In the global namespace, as a plug-in's own object is: with the scaffold's
// ExtensionImpl linked too, the LTO build's one-definition check would fail.
class ExtensionImpl : public zarn::extension::IExtension {
 public:
  int Initialize(zarn::extension::IExtensionManager* host,
                 zarn::extension::IExtensionEventNotify* events) override {
    std::lock_guard<std::mutex> lock(life_cycle_lock_);
    if (context_.initialized())
      return -1;
    context_.Attach(host, events);
    return 0;
  }
  int Uninitialize() override {
    std::lock_guard<std::mutex> lock(life_cycle_lock_);
    if (!context_.initialized())
      return -1;
    context_.Detach();
    return 0;
  }
  int CallMethod(const char* method,
                 int,
                 const char*,
                 int,
                 zarn::extension::IExtensionMethodCallback* callback) override {
    context_.WriteLog(1, std::string("own object called: ") + method);
    scaffold::AnswerSuccess(callback, std::string("own:") + method);
    return 0;
  }

 private:
  std::mutex life_cycle_lock_;
  ExtensionContext context_;
};

namespace {

ExtensionImpl g_extension;

}  // namespace

extern "C" int GetIExtension(zarn::extension::IExtension** out) {
  if (out)
    *out = &g_extension;
  return 0;
}
