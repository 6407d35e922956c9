/*
 * Builds the set of log wordings used by the browser process's plug-in host and hands it out by
 * reference. The set is filled once, on the first call, and does not change afterwards, so a host
 * can keep the reference instead of a copy.
 */
#include "src/extension/host/extension_host_log_texts.h"

namespace Corvane {

const ExtensionHostLogTexts& BrowserHostLogTexts() {
  // A function-local static is initialised exactly once, even when several threads make the first
  // call together. Fields not assigned below, such as loading and folder_missing, stay empty, and
  // InitExtension tests those two before it logs them.
  static const ExtensionHostLogTexts texts = [] {
    ExtensionHostLogTexts t;
    t.load = "[ExtensionManagerImpl::InitExtension] ";
    t.load_end = "[load]Load Extension End, result: ";
    t.uninit_old_failed = "[load]Load fail: Uninit old extension fail, version = ";
    t.failed_file_path = "file path=";
    t.failed_extension = " extension=";
    t.failed_version = "version=";
    t.call_not_loaded = "[ExtensionManagerImpl::CallMethod] CallMethod result: ";
    t.status_result = "[ExtensionManagerImpl::GetExtensionStatus] GetExtensionStatus result: ";
    t.load_library = "[ExtensionManagerImplWin::LoadExtension] ";
    t.library_null = "extension null: ";
    t.entry_null = "GetIExtension null: ";
    t.instance_null = "extension_instance null: ";
    t.destroy = "[ExtensionManagerImplWin::DestroyDynamicLib] ";
    t.destroy_missing = "Uninit extension failed: doesn't exist extension id = ";
    t.destroy_id = "Uninit extension id = ";
    t.destroy_result_zero = "Uninit extension result = 0,extension = ";
    t.destroy_free = "Uninit extension FreeLibrary = ";
    t.destroy_free_missing = "Uninit extension FreeLibrary Not Find = ";
    t.destroy_deleted = "delete extension id = ";
    t.destroy_all_start = "[ExtensionManagerImplWin::DestroyAllDynamicLib] delete  all extensions";
    t.destroy_all_pre =
        "[ExtensionManagerImplWin::DestroyAllDynamicLib] pre delete all extension id= ";
    t.destroy_all_deleted =
        "[ExtensionManagerImplWin::DestroyAllDynamicLib] delete all extension id= ";
    t.destroy_all_end = "[ExtensionManagerImplWin::DestroyAllDynamicLib] end";
    return t;
  }();
  return texts;
}

}  // namespace Corvane
