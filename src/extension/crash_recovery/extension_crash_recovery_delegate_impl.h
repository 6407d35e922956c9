#ifndef SRC_EXTENSION_CRASH_RECOVERY_EXTENSION_CRASH_RECOVERY_DELEGATE_IMPL_H_
#define SRC_EXTENSION_CRASH_RECOVERY_EXTENSION_CRASH_RECOVERY_DELEGATE_IMPL_H_

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/cef/ref_counted.h"
#include "src/extension/crash_recovery/crash_recorvery_data_persistent_store.h"
#include "zarn/extension/extension.h"
#include "zarn/extension/extension_crash_recovery_delegate.h"

namespace Corvane {

// Heartbeat registrations, record stores and the init-finish notice of the
// plug-ins of one process. In the browser process Init is never called: the
// stores then refuse every write.
class ExtensionCrashRecoveryDelegateImpl
    : public platform::cef::RefCounted,
      public zarn::extension::IExtensionCrashRecoveryDelegate {
 public:
  // Sends message 2016 (extension init finished) for a name; the child
  // process connects it to its channel.
  using InitFinishSender = std::function<void(const std::string& name)>;

  // threads: the worker pool writes and notices go to (worker 0); null means
  // the process's ThreadManager.
  explicit ExtensionCrashRecoveryDelegateImpl(
      vorla_extension::thread::ThreadManager* threads = nullptr);

  // "extension_" + name + ".db" in the per-user data folder.
  static std::string DatabasePath(const std::string& name);

  void SetInitFinishSender(InitFinishSender sender);

  void Init(const std::string& process_type) override;
  void RegisterHeartBeat(zarn::extension::IExtensionHeartBeat* heartbeat,
                         const char* name,
                         int length) override;
  zarn::extension::ICrashRecorveryDataPersistentStore* GetPersistentStore(
      const std::string& name) override;
  zarn::extension::ICrashRecorveryDataPersistentStore* GetPersistentStore(const char* name,
                                                                          int length) override;
  void HeartBeat(const std::string& name,
                 zarn::extension::IExtensionHeartBeatCallback* callback) override;
  void StartRecovery(const std::string& name) override;
  void NotifyInitFinish(const char* name, int length) override;

 private:
  ~ExtensionCrashRecoveryDelegateImpl() override;

  zarn::extension::IExtensionHeartBeat* Registration(const std::string& name);
  CrashRecorveryDataPersistentStore* Store(const std::string& name);

  vorla_extension::thread::ThreadManager* threads_;
  std::shared_ptr<RecoveryDatabase> database_;

  std::mutex lock_;
  std::string name_;
  std::string path_;
  std::map<std::string, platform::cef::RefPtr<CrashRecorveryDataPersistentStore>> stores_;
  std::map<std::string, zarn::extension::IExtensionHeartBeat*> registrations_;
  InitFinishSender init_finish_sender_;
};

}  // namespace Corvane

#endif  // SRC_EXTENSION_CRASH_RECOVERY_EXTENSION_CRASH_RECOVERY_DELEGATE_IMPL_H_
