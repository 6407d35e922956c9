// The host object handed to IExtension::Initialize.
#ifndef ZARN_EXTENSION_EXTENSION_MANAGER_H_
#define ZARN_EXTENSION_EXTENSION_MANAGER_H_

#include "zarn/extension/extension_api_delegate.h"
#include "zarn/extension/extension_crash_recovery_delegate.h"
#include "zarn/extension/extension_media_delegate.h"
#include "zarn/extension/extension_network_delegate.h"
#include "zarn/extension/extension_report_delegate.h"
#include "zarn/extension/extension_thread_delegate.h"

namespace zarn {
namespace extension {

// Each getter makes its delegate on first use and answers the same object on
// every later call; the delegates live as long as the host object and are
// never null (only GetReservedDelegate answers null).
class IExtensionManager_V_1 {
 public:
  virtual ~IExtensionManager_V_1() {}
  virtual IExtensionNetworkDelegate* GetNetworkDelegate() = 0;
  virtual IExtensionMediaStreamDelegate* GetMediaStreamDelegate() = 0;
  virtual IExtensionThreadDelegate* GetThreadDelegate() = 0;
  virtual void* GetReservedDelegate() = 0;
  virtual IExtensionReportDelegate* GetReportDelegate() = 0;
  virtual IExtensionApiDelegate* GetApiDelegate() = 0;
};

class IExtensionManager_V_2 {
 public:
  virtual ~IExtensionManager_V_2() {}
  virtual IExtensionMediaApplyDelegate* GetMediaApplyDelegate() = 0;
};

class IExtensionManager_V_3 {
 public:
  virtual ~IExtensionManager_V_3() {}
  virtual IExtensionCrashRecoveryDelegate* GetCrashRecoveryDelegate() = 0;
};

// Query kinds.
enum ExtensionManagerQuery {
  // The host object's reference-counted base.
  kQueryRefCountedBase = 1,
};

// One object of three parts; a plug-in reaches the second and third part by
// the ordinary base conversion.
class IExtensionManager : public IExtensionManager_V_1,
                          public IExtensionManager_V_2,
                          public IExtensionManager_V_3 {
 public:
  // Kind 1 stores the host object's reference-counted base in *out and answers
  // true; any other kind answers false and leaves *out alone.
  virtual bool Query(int kind, void** out) = 0;
};

}  // namespace extension
}  // namespace zarn

#endif  // ZARN_EXTENSION_EXTENSION_MANAGER_H_
