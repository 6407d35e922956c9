/*
 * Adapts the in-process plug-in host to the child process in two places and leaves the rest to the
 * base class. The constructor hands the base the child's log texts, and the two delegate getters
 * return the media client when there is one. The client is fixed at construction, so both getters
 * make the same choice for the host's whole life.
 */
#include "src/vorla_extension_system/process/vorla_extension_manager_impl_win.h"

#include "src/vorla_extension_system/frame/vorla_ems_player_client.h"

namespace vorla_extension {

const Corvane::ExtensionHostLogTexts& VorlaExtensionManagerImplWin::LogTexts() {
  // Filled once, on the first call; C++ guards the initialisation of a local static against
  // concurrent callers. The reference returned stays valid until static objects are destroyed at
  // exit.
  static const Corvane::ExtensionHostLogTexts texts = [] {
    Corvane::ExtensionHostLogTexts t;
    t.load = "[VorlaExtensionManagerBase::Load] ";
    t.loading = "[load] loading: ";
    t.load_end = "[load] Load Extension End, result: ";
    t.uninit_old_failed = "[load]Load Failed: Uninit old extension fail, version = ";
    t.folder_missing = "[load] Load Failed: extension dir does not exist: ";
    // The spaces at the ends belong to the texts, which are fragments to be joined with values.
    t.failed_file_path = "file path = ";
    t.failed_extension = " extension = ";
    t.failed_version = " version = ";
    t.call_not_loaded = "[VorlaExtensionManagerBase::CallMethod] ";
    t.call_result = "result: ";
    t.status_result = "[VorlaExtensionManagerBase::GetExtensionStatus] result: ";
    t.load_library = "[VorlaExtensionManagerImplWin::LoadExtension]";
    t.library_null = " extension dll is null: ";
    t.entry_null = " GetIExtension() is null: ";
    t.instance_null = " extension_instance is null: ";
    t.instance_init = " [load] extension_instance call Init(), extension_id: ";
    t.destroy = "[VorlaExtensionManagerImplWin::DestroyDynamicLib]";
    t.destroy_missing = " Uninit extension failed: doesn't exist extension id = ";
    t.destroy_id = " Uninit extension id = ";
    t.destroy_result_zero = " Uninit extension result = 0, extension = ";
    t.destroy_free = " Uninit extension FreeLibrary = ";
    t.destroy_free_missing = " Uninit extension = ";
    t.destroy_free_missing_after = ", But FreeLibrary Not Find";
    t.destroy_deleted = " delete extension id = ";
    t.destroy_all_start =
        "[VorlaExtensionManagerImplWin::DestroyAllDynamicLib] delete all extensions";
    t.destroy_all_pre =
        "[VorlaExtensionManagerImplWin::DestroyAllDynamicLib] pre delete all extension id = ";
    t.destroy_all_deleted =
        "[VorlaExtensionManagerImplWin::DestroyAllDynamicLib] delete all extension id = ";
    t.destroy_all_end = "[VorlaExtensionManagerImplWin::DestroyAllDynamicLib] end";
    return t;
  }();
  return texts;
}

// LogTexts is static because it runs before the base, and so this object, is constructed.
VorlaExtensionManagerImplWin::VorlaExtensionManagerImplWin(const std::string& tn,
                                                           VorlaEMSPlayerClient* media_client)
    : Corvane::ExtensionManagerImplWin(tn, LogTexts()), media_client_(media_client) {}

// Private in the class, so a holder cannot delete the host directly or place it on the stack.
VorlaExtensionManagerImplWin::~VorlaExtensionManagerImplWin() = default;

zarn::extension::IExtensionMediaStreamDelegate*
VorlaExtensionManagerImplWin::GetMediaStreamDelegate() {
  // Converting the client to the delegate interface needs its full definition, hence the include
  // above.
  if (media_client_)
    return media_client_;
  // The qualified name calls the base version; without it this override would call itself for
  // ever.
  return Corvane::ExtensionManagerImplWin::GetMediaStreamDelegate();
}

zarn::extension::IExtensionMediaApplyDelegate*
VorlaExtensionManagerImplWin::GetMediaApplyDelegate() {
  // The same client serves here through its other interface, so streams and apply requests never
  // end up with different owners.
  if (media_client_)
    return media_client_;
  return Corvane::ExtensionManagerImplWin::GetMediaApplyDelegate();
}

}  // namespace vorla_extension
