#ifndef TESTING_PLUGINS_RECOVERY_RECOVERY_EXTENSION_ENGINE_H_
#define TESTING_PLUGINS_RECOVERY_RECOVERY_EXTENSION_ENGINE_H_

#include <mutex>
#include <string>

#include "plugins/scaffold/extension_context.h"
#include "plugins/scaffold/extension_engine.h"
#include "zarn/extension/extension.h"

namespace ems {

// The extension "recovery". Page methods:
//   SaveRecord {"key", "data"}  appends a record to its store; {"ret": bool}
//   Recovered {}                what the last InitCrashRecovery gave:
//                               {"calls": n, "recover": bool, "records": text,
//                                "length": n}
class RecoveryExtensionEngine : public ExtensionEngine,
                                public zarn::extension::IExtensionHeartBeat {
 public:
  int Initialize(ExtensionContext* context) override;
  int UnInitialize() override;
  void DispatchMethod(const std::string& method,
                      const std::string& params,
                      zarn::extension::IExtensionMethodCallback* callback) override;

  int InitCrashRecovery(bool recover, char* records, int length) override;
  int HeartBeat(zarn::extension::IExtensionHeartBeatCallback* callback) override;

 private:
  std::string RecoveredText();

  ExtensionContext* context_ = nullptr;
  std::mutex lock_;
  int calls_ = 0;
  bool recover_ = false;
  std::string records_;
  int length_ = 0;
};

}  // namespace ems

#endif  // TESTING_PLUGINS_RECOVERY_RECOVERY_EXTENSION_ENGINE_H_
