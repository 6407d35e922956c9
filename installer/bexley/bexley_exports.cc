// Bexley's one export: a folder of the user who owns the display, for any shell folder number.
#include <cstring>
#include <string>

#include "installer/bexley/bexley_folders.h"
#include "platform/base/utf16.h"
#include "platform/installer/installer_stack.h"

namespace {

void* g_module_handle = nullptr;

uintptr_t PluginCallback(int) {
  return 0;
}

__attribute__((constructor)) void StoreModuleHandle() {
  g_module_handle =
      platform::installer::ModuleHandleOf(reinterpret_cast<const void*>(&PluginCallback));
}

// The display owner's folder for `number`; empty on any failure or a path that would not fit.
std::u16string FolderText(int number, int string_size) {
  // The answer is for whoever owns the display, as the shell window's owner would be, even when
  // the installer runs as another user.
  const platform::os::DesktopUserSources& sources = bexley::DesktopUserSourcesInUse();
  platform::os::UserRecord user;
  uid_t owner = 0;
  std::string path;
  if (!sources.display_owner || !sources.users || !sources.display_owner(&owner) ||
      !sources.users->FindByUid(owner, &user) || !bexley::FolderOfUser(user, number, &path))
    return std::u16string();
  std::u16string wide = platform::base::Utf8ToUtf16(path);
  // A cut path would name another folder.
  if (static_cast<int>(wide.size()) > string_size - 1)
    return std::u16string();
  return wide;
}

}  // namespace

ZARN_INSTALLER_EXPORT(GetFolderPath) {
  (void)hwnd_parent;
  (void)variables;
  if (extra && extra->RegisterPluginCallback)
    extra->RegisterPluginCallback(g_module_handle, &PluginCallback);
  if (!stacktop)
    return;
  platform::installer::InstallerStack stack(string_size, stacktop);
  int number = -1;
  bool failed = stack.empty();
  if (!failed) {
    std::u16string text(static_cast<size_t>(string_size), u'\0');
    stack.PopString(&text[0]);
    text.resize(static_cast<size_t>(platform::installer::BoundedLength(text.data(), string_size)));
    failed = !bexley::ParseFolderNumber(text, &number);
  }
  platform::installer::StackEntry* answer = platform::installer::AllocEntry(string_size);
  if (!answer)
    return;
  if (!failed) {
    const std::u16string folder = FolderText(number, string_size);
    std::memcpy(answer->text, folder.data(), folder.size() * sizeof(char16_t));
  }
  answer->next = *stacktop;
  *stacktop = answer;
}
