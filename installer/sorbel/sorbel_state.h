#ifndef INSTALLER_SORBEL_SORBEL_STATE_H_
#define INSTALLER_SORBEL_SORBEL_STATE_H_

#include <string>

#include "platform/installer/installer_plugin_api.h"

namespace sorbel {

// The install-event fields the script hands over; status -1 until a pingback.
struct InstallReport {
  int status = -1;
  std::u16string extra_text;
  std::u16string event_name;
  std::u16string client_version;
  std::u16string upload_dir;
  std::u16string install_dir;
  std::u16string code;
  std::u16string lid;
  std::string tid;
};

// Field bounds in characters, the NUL included.
constexpr int kFieldBound = 260;
constexpr int kExtraTextBound = 1024;

// The module's one report, made at load and gone at unload.
InstallReport& GetInstallReport();

// The arguments of the latest export call; nothing reads the variables.
struct StackArguments {
  int string_size = 0;
  platform::installer::StackEntry** stacktop = nullptr;
  char16_t* variables = nullptr;
};
void RememberStackArguments(int string_size,
                            platform::installer::StackEntry** stacktop,
                            char16_t* variables);
const StackArguments& LatestStackArguments();

// The module's load address, stored at load.
void* ModuleHandle();

// Registers the unload callback, which runs the upload run when the installer ends.
void RegisterUnloadCallback(platform::installer::ExtraParameters* extra);

}  // namespace sorbel

#endif  // INSTALLER_SORBEL_SORBEL_STATE_H_
