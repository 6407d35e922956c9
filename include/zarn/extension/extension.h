// The plug-in object and the C entry point every plug-in exports.
#ifndef ZARN_EXTENSION_EXTENSION_H_
#define ZARN_EXTENSION_EXTENSION_H_

#include "zarn/extension/extension_callbacks.h"

namespace zarn {
namespace extension {

class IExtensionManager;

// Handed out by GetIExtension: a static object of the plug-in that lives until
// the library is unloaded. The host never deletes it.
class IExtension {
 public:
  virtual ~IExtension() {}
  // Called once per load, before any call. 0 means ready.
  virtual int Initialize(IExtensionManager* host, IExtensionEventNotify* events) = 0;
  // Called once before unloading. 0 allows the unload.
  virtual int Uninitialize() = 0;
  // One page call. The result is ignored; the answer goes through callback.
  virtual int CallMethod(const char* method,
                         int method_length,
                         const char* params,
                         int params_length,
                         IExtensionMethodCallback* callback) = 0;
};

// Second interface of a plug-in that survives crashes of its child process,
// registered through IExtensionCrashRecoveryDelegate::RegisterHeartBeat.
class IExtensionHeartBeat {
 public:
  virtual ~IExtensionHeartBeat() {}
  // records: the saved records as one NUL-terminated text of length bytes, or
  // null and 0. Allocated by the host with new char[length + 1]; the plug-in
  // owns it and releases it with delete[]. The host ignores the result.
  virtual int InitCrashRecovery(bool recover, char* records, int length) = 0;
  // Liveness probe: a healthy plug-in calls callback->OnHeartBeat(). The host
  // ignores the result.
  virtual int HeartBeat(IExtensionHeartBeatCallback* callback) = 0;
};

}  // namespace extension
}  // namespace zarn

// Exported by name from every plug-in. Stores the plug-in's extension object in
// *out; a missing export or a null result is a failed load. Plug-ins are built
// with hidden visibility, so the entry point names its own.
extern "C" __attribute__((visibility("default"))) int GetIExtension(
    zarn::extension::IExtension** out);

// The type of GetIExtension as a host finds it with dlsym.
typedef int (*GetIExtensionFunction)(zarn::extension::IExtension** out);

#endif  // ZARN_EXTENSION_EXTENSION_H_
