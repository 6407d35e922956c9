#ifndef PLATFORM_INSTALLER_INSTALLER_PLUGIN_API_H_
#define PLATFORM_INSTALLER_INSTALLER_PLUGIN_API_H_

// What the installer engine and its plug-ins share: the string stack's entries, the extra
// parameters with the unload-callback registration, and the form of every export.

#include <cstdint>

namespace platform {
namespace installer {

// One entry of the installer's string stack: the next entry, then a NUL-terminated UTF-16 text
// area of `string_size` characters (the array is allocated that long).
struct StackEntry {
  StackEntry* next;
  char16_t text[1];
};

// Messages an unload callback receives when the installer ends.
enum PluginMessage : int {
  NSPIM_UNLOAD = 0,
  NSPIM_GUIUNLOAD = 1,
};

using PluginCallback = uintptr_t (*)(int message);

// The engine's extra parameters. Plug-ins use only the registration of an unload callback, which
// keeps the module loaded until the installer ends.
struct ExtraParameters {
  void* exec_flags;
  void* execute_code_segment;
  void* validate_filename;
  int (*RegisterPluginCallback)(void* module_handle, PluginCallback callback);
};

// Every export has this form: the parent window, the text size of a stack entry, the variables
// block, the address of the top-entry pointer (null: no stack at all) and the extra parameters.
using PluginExport = void (*)(void* hwnd_parent,
                              int string_size,
                              char16_t* variables,
                              StackEntry** stacktop,
                              ExtraParameters* extra);

// A zero-filled entry with room for `string_size` characters, or null. Engine and plug-ins use
// this pair alone, so whoever takes an entry off the stack can free it.
StackEntry* AllocEntry(int string_size);
void FreeEntry(StackEntry* entry);

// The load address of the module that holds `symbol`, the handle a plug-in registers its
// callback with.
void* ModuleHandleOf(const void* symbol);

}  // namespace installer
}  // namespace platform

#define ZARN_INSTALLER_EXPORT(name)                                                              \
  extern "C" __attribute__((visibility("default"))) void name(                                  \
      void* hwnd_parent, int string_size, char16_t* variables,                                   \
      ::platform::installer::StackEntry** stacktop, ::platform::installer::ExtraParameters* extra)

#endif  // PLATFORM_INSTALLER_INSTALLER_PLUGIN_API_H_
