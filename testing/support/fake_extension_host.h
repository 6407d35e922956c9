// A host object that loads a real plug-in library with dlopen, the way the
// client does, and records every answer and event it sends.
#ifndef TESTING_SUPPORT_FAKE_EXTENSION_HOST_H_
#define TESTING_SUPPORT_FAKE_EXTENSION_HOST_H_

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/os/dynamic_library.h"
#include "testing/support/fake_extension_host_delegates.h"
#include "testing/support/recording_callbacks.h"
#include "zarn/extension/extension.h"
#include "zarn/extension/extension_manager.h"

namespace zarn_testing {

class FakeExtensionHost : public zarn::extension::IExtensionManager {
 public:
  enum LoadResult {
    kLoaded = 0,
    kLibraryNotLoaded = 1,
    kNoEntryPoint = 2,
    kNullExtension = 3,
    kAlreadyLoaded = 4,
  };

  FakeExtensionHost();
  // Uninitialises and unloads a plug-in that is still loaded.
  ~FakeExtensionHost() override;

  // Loads the library the way the client does and calls GetIExtension.
  int Load(const std::string& library_path);
  // IExtension::Initialize with this host and the recording event sink.
  int Initialize();
  int Uninitialize();
  // Uninitialize when initialised, then dlclose. 0, or the failed
  // Uninitialize's result (the library then stays loaded).
  int Unload();

  // One page call with exact lengths; the callback lives as long as the host.
  std::shared_ptr<RecordingMethodCallback> CallMethod(const std::string& method,
                                                      const std::string& params);

  zarn::extension::IExtension* extension() { return extension_; }
  const std::string& load_error() const { return load_error_; }
  RecordingEventNotify& events() { return events_; }
  // The event sink handed to the plug-in by Initialize; events() unless a
  // subclass answers another (which may forward to events()).
  virtual zarn::extension::IExtensionEventNotify* GetEventNotify() { return &events_; }
  FakeApiDelegate& api() { return api_; }
  FakeReportDelegate& reports() { return reports_; }
  FakeNetworkDelegate& network() { return network_; }
  FakeMediaDelegate& media() { return media_; }
  FakeThreadDelegate& threads() { return threads_; }
  FakeCrashRecoveryDelegate& recovery() { return recovery_; }

  // IExtensionManager
  zarn::extension::IExtensionNetworkDelegate* GetNetworkDelegate() override;
  zarn::extension::IExtensionMediaStreamDelegate* GetMediaStreamDelegate() override;
  zarn::extension::IExtensionThreadDelegate* GetThreadDelegate() override;
  void* GetReservedDelegate() override;
  zarn::extension::IExtensionReportDelegate* GetReportDelegate() override;
  zarn::extension::IExtensionApiDelegate* GetApiDelegate() override;
  bool Query(int kind, void** out) override;
  zarn::extension::IExtensionMediaApplyDelegate* GetMediaApplyDelegate() override;
  zarn::extension::IExtensionCrashRecoveryDelegate* GetCrashRecoveryDelegate() override;

 private:
  // Delegates before the plug-in state, so they outlive an unload done by the
  // destructor.
  FakeApiDelegate api_;
  FakeReportDelegate reports_;
  FakeNetworkDelegate network_;
  FakeMediaDelegate media_;
  FakeThreadDelegate threads_;
  FakeCrashRecoveryDelegate recovery_;
  RecordingEventNotify events_;

  std::mutex callbacks_mutex_;
  std::vector<std::shared_ptr<RecordingMethodCallback>> callbacks_;

  std::unique_ptr<platform::os::DynamicLibrary> library_;
  zarn::extension::IExtension* extension_ = nullptr;
  bool initialized_ = false;
  std::string load_error_;
};

}  // namespace zarn_testing

#endif  // TESTING_SUPPORT_FAKE_EXTENSION_HOST_H_
