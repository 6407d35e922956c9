// Saved state that survives a crash of an extension child process.
#ifndef ZARN_EXTENSION_EXTENSION_CRASH_RECOVERY_DELEGATE_H_
#define ZARN_EXTENSION_EXTENSION_CRASH_RECOVERY_DELEGATE_H_

#include <string>

#include "zarn/extension/extension_callbacks.h"

namespace zarn {
namespace extension {

class IExtensionHeartBeat;

// Records of one extension. Each record is "<extensiion_recovery>" key ":"
// data "</extensiion_recovery>". Nobody deletes the store through this
// interface, so it has no virtual destructor.
class ICrashRecorveryDataPersistentStore {
 public:
  // Appends a record; a key may occur many times.
  virtual bool Save(const char* key, int key_length, const char* data, int data_length) = 0;
  // Deletes every record of key.
  virtual bool Remove(const char* key, int key_length) = 0;
  // All records in save order as one NUL-terminated text made with
  // new char[length + 1] (null and 0 when empty); the caller releases it with
  // delete[].
  virtual bool LoadAll(char** records, int* length) = 0;
  // Deletes every record of the extension.
  virtual bool Clear() = 0;
  // A second slot with exactly the behaviour of Clear.
  virtual bool ClearAgain() = 0;
  // Deletes every record of key and appends one record of key, as one step:
  // a record the store refuses leaves the earlier ones in place, and a crash
  // never leaves the key with neither. Added last, so the slots above keep
  // their places; the default, for a store without a step of its own, is
  // the two calls.
  virtual bool Replace(const char* key, int key_length, const char* data, int data_length) {
    return Remove(key, key_length) && Save(key, key_length, data, data_length);
  }

 protected:
  ~ICrashRecorveryDataPersistentStore() {}
};

// The host's crash-recovery services. Plug-ins call only the const char* forms;
// the std::string forms are the host's own.
class IExtensionCrashRecoveryDelegate {
 public:
  virtual void Init(const std::string& process_type) = 0;
  // Called by a plug-in in Initialize, before it starts its engine. length is
  // relied upon; names are at most 127 bytes.
  virtual void RegisterHeartBeat(IExtensionHeartBeat* heartbeat, const char* name, int length) = 0;
  virtual ICrashRecorveryDataPersistentStore* GetPersistentStore(const std::string& name) = 0;
  virtual ICrashRecorveryDataPersistentStore* GetPersistentStore(const char* name, int length) = 0;
  virtual void HeartBeat(const std::string& name, IExtensionHeartBeatCallback* callback) = 0;
  // Loads the saved records and calls the plug-in's InitCrashRecovery.
  virtual void StartRecovery(const std::string& name) = 0;
  // Called by a plug-in at the end of Initialize, once its engine is up.
  virtual void NotifyInitFinish(const char* name, int length) = 0;

 protected:
  ~IExtensionCrashRecoveryDelegate() {}
};

}  // namespace extension
}  // namespace zarn

#endif  // ZARN_EXTENSION_EXTENSION_CRASH_RECOVERY_DELEGATE_H_
