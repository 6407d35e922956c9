#include "src/vorla_extension_system/vorla_extension_system_manager.h"

#include <unistd.h>

#include "platform/os/process_command_line.h"
#include "src/browser/client_context.h"

namespace vorla_extension {
namespace {

bool HasSwitch(const std::vector<std::string>& argv, const std::string& name) {
  const std::string flag = "--" + name;
  for (size_t i = 1; i < argv.size(); ++i) {
    if (argv[i] == flag || argv[i].compare(0, flag.size() + 1, flag + "=") == 0)
      return true;
  }
  return false;
}

}  // namespace

VorlaExtensionSystemManager* VorlaExtensionSystemManager::GetInstance() {
  static VorlaExtensionSystemManager* instance = [] {
    std::vector<std::string> argv;
    platform::os::ReadProcessCommandLine(getpid(), &argv);
    auto* manager = new VorlaExtensionSystemManager(argv, Corvane::ClientContext::GetInstance());
    manager->AddRef();
    return manager;
  }();
  return instance;
}

bool VorlaExtensionSystemManager::DecideMultiProcessMode(const std::vector<std::string>& argv,
                                                         Corvane::ClientContext* context) {
  if (HasSwitch(argv, kSingleProcessSwitch))
    return false;
  return !(context && context->disable_multi_process_mode());
}

VorlaExtensionSystemManager::VorlaExtensionSystemManager(const std::vector<std::string>& argv,
                                                         Corvane::ClientContext* context)
    : multi_process_(DecideMultiProcessMode(argv, context)) {}

void VorlaExtensionSystemManager::LoadExtension(const std::string&, const Json::Value&, int) {
  Forward();
}

void VorlaExtensionSystemManager::UnLoadExtension(const std::string&, const Json::Value&, int) {
  Forward();
}

void VorlaExtensionSystemManager::GetExtensionStatus(const std::string&, const Json::Value&, int) {
  Forward();
}

void VorlaExtensionSystemManager::CallMethod(const std::string&, const Json::Value&, int) {
  Forward();
}

void VorlaExtensionSystemManager::ExtensionCrashTest(const std::string&, const Json::Value&, int) {
  Forward();
}

void VorlaExtensionSystemManager::Send(const std::string&, const std::string&) {
  Forward();
}

void VorlaExtensionSystemManager::Shutdown() {
  if (!multi_process_)
    return;
}

}  // namespace vorla_extension
