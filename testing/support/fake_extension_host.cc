/*
 * Takes a plug-in through its life: Load finds the entry point and fetches the extension object,
 * Initialize hands it this host, CallMethod sends it requests, and Unload ends it. Through the
 * IExtensionManager getters the plug-in reaches the fake delegates that the host owns. |library_|
 * and |extension_| are set together and cleared together, so either tells whether a plug-in is
 * loaded.
 */
#include "testing/support/fake_extension_host.h"

namespace zarn_testing {

FakeExtensionHost::FakeExtensionHost() = default;

FakeExtensionHost::~FakeExtensionHost() {
  Unload();
}

int FakeExtensionHost::Load(const std::string& library_path) {
  if (library_)
    return kAlreadyLoaded;
  // The library stays in this local until the extension object has been obtained. A failure on the
  // way drops it and leaves |library_| null, so Load can be tried again.
  std::unique_ptr<platform::os::DynamicLibrary> library;
  if (platform::os::DynamicLibrary::Load(library_path, &library, &load_error_) != 0)
    return kLibraryNotLoaded;
  auto entry = reinterpret_cast<GetIExtensionFunction>(library->GetSymbol("GetIExtension"));
  if (!entry) {
    load_error_ = "no GetIExtension";
    return kNoEntryPoint;
  }
  zarn::extension::IExtension* extension = nullptr;
  entry(&extension);
  if (!extension) {
    load_error_ = "GetIExtension answered null";
    return kNullExtension;
  }
  library_ = std::move(library);
  extension_ = extension;
  return kLoaded;
}

int FakeExtensionHost::Initialize() {
  if (!extension_)
    return -1;
  int result = extension_->Initialize(this, GetEventNotify());
  // Only a result of 0 changes the flag, here and in Uninitialize, so Unload asks a plug-in to
  // uninitialise only after a successful Initialize.
  if (result == 0)
    initialized_ = true;
  return result;
}

int FakeExtensionHost::Uninitialize() {
  if (!extension_)
    return -1;
  int result = extension_->Uninitialize();
  if (result == 0)
    initialized_ = false;
  return result;
}

int FakeExtensionHost::Unload() {
  if (!library_)
    return 0;
  if (initialized_) {
    int result = Uninitialize();
    if (result != 0)
      return result;
  }
  // The extension's code lives in the library, so the pointer is dropped before the library is. A
  // refused Uninitialize returns earlier and leaves both in place, so calls still work.
  extension_ = nullptr;
  library_.reset();
  return 0;
}

std::shared_ptr<RecordingMethodCallback> FakeExtensionHost::CallMethod(const std::string& method,
                                                                       const std::string& params) {
  auto callback = std::make_shared<RecordingMethodCallback>();
  {
    std::lock_guard<std::mutex> lock(callbacks_mutex_);
    // The plug-in receives a bare pointer and may answer after this call has returned, so the host
    // keeps a reference. The lock ends before the plug-in is entered, so it may cause another
    // CallMethod from inside. With no plug-in loaded the callback comes back unanswered.
    callbacks_.push_back(callback);
  }
  if (extension_) {
    extension_->CallMethod(method.c_str(), static_cast<int>(method.size()), params.c_str(),
                           static_cast<int>(params.size()), callback.get());
  }
  return callback;
}

zarn::extension::IExtensionNetworkDelegate* FakeExtensionHost::GetNetworkDelegate() {
  return &network_;
}

zarn::extension::IExtensionMediaStreamDelegate* FakeExtensionHost::GetMediaStreamDelegate() {
  return &media_;
}

zarn::extension::IExtensionThreadDelegate* FakeExtensionHost::GetThreadDelegate() {
  return &threads_;
}

void* FakeExtensionHost::GetReservedDelegate() {
  return nullptr;
}

zarn::extension::IExtensionReportDelegate* FakeExtensionHost::GetReportDelegate() {
  return &reports_;
}

zarn::extension::IExtensionApiDelegate* FakeExtensionHost::GetApiDelegate() {
  return &api_;
}

bool FakeExtensionHost::Query(int kind, void** out) {
  // Only this one kind is answered. The cast to IExtensionManager matters because a void pointer
  // loses its type: the receiver must get the address of that base.
  if (kind != zarn::extension::kQueryRefCountedBase || !out)
    return false;
  *out = static_cast<zarn::extension::IExtensionManager*>(this);
  return true;
}

zarn::extension::IExtensionMediaApplyDelegate* FakeExtensionHost::GetMediaApplyDelegate() {
  return &media_;
}

zarn::extension::IExtensionCrashRecoveryDelegate* FakeExtensionHost::GetCrashRecoveryDelegate() {
  return &recovery_;
}

}  // namespace zarn_testing
