/*
 * Holds what the plug-in keeps between export calls: the install report, the latest call's
 * arguments and the module handle. The handle is set at load, so it is ready when an export
 * registers the unload callback with it. That callback runs the upload for the unload message and
 * ignores other messages.
 */
#include "installer/sorbel/sorbel_state.h"

#include "installer/sorbel/install_upload.h"

namespace sorbel {
namespace {

StackArguments g_stack_arguments;
void* g_module_handle = nullptr;

uintptr_t OnPluginUnload(int message) {
  if (message == platform::installer::NSPIM_UNLOAD)
    RunInstallUpload(GetInstallReport());
  return 0;
}

// Stands in for the DLL entry point: the module handle is known from load on.
__attribute__((constructor)) void StoreModuleHandle() {
  g_module_handle = platform::installer::ModuleHandleOf(reinterpret_cast<const void*>(&OnPluginUnload));
}

}  // namespace

InstallReport& GetInstallReport() {
  static InstallReport report;
  return report;
}

void RememberStackArguments(int string_size,
                            platform::installer::StackEntry** stacktop,
                            char16_t* variables) {
  // Only the pointers are kept; what they point to is not copied.
  g_stack_arguments.string_size = string_size;
  g_stack_arguments.stacktop = stacktop;
  g_stack_arguments.variables = variables;
}

const StackArguments& LatestStackArguments() {
  return g_stack_arguments;
}

void* ModuleHandle() {
  return g_module_handle;
}

void RegisterUnloadCallback(platform::installer::ExtraParameters* extra) {
  if (extra && extra->RegisterPluginCallback)
    extra->RegisterPluginCallback(g_module_handle, &OnPluginUnload);
}

}  // namespace sorbel
