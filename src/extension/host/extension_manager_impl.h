#ifndef SRC_EXTENSION_HOST_EXTENSION_MANAGER_IMPL_H_
#define SRC_EXTENSION_HOST_EXTENSION_MANAGER_IMPL_H_

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/cef/ref_counted.h"
#include "src/extension/host/extension_host_log_texts.h"
#include "zarn/extension/zarn_extension.h"

namespace Corvane {

class ExtensionApiDelegateImpl;
class ExtensionCrashRecoveryDelegateImpl;
class ExtensionMediaStreamDelegateImpl;
class ExtensionNetworkDelegateImpl;
class ExtensionReportDelegateImpl;
class ExtensionThreadDelegateImpl;

// Answer codes of the host.
enum ExtensionHostCode {
  kExtensionHostNoManager = 1001,
  kExtensionFolderMissing = 1003,
  kExtensionNotLoadable = 1004,
  kExtensionUninitializeFailed = 1005,
  kExtensionNotLoaded = 1006,
};

// Runs plug-ins in this process: finds the library of an extension id and
// version, loads it, forwards calls and unloads it. Also the host object the
// plug-ins receive, with its delegates.
class ExtensionManagerImpl : public platform::cef::RefCounted,
                             public zarn::extension::IExtensionManager {
 public:
  // tn: the client edition, a level of the extensions folder. |texts|: the
  // host's log lines (the host of an extension child writes its own).
  explicit ExtensionManagerImpl(const std::string& tn,
                                const ExtensionHostLogTexts& texts = BrowserHostLogTexts());

  // <LocalAppData>/zarnclient/tarvolesk/extensions/<tn>
  std::string ExtensionsRoot() const;

  void InitExtension(const std::string& id,
                     const std::string& version,
                     bool force,
                     zarn::extension::IExtensionMethodCallback* callback,
                     zarn::extension::IExtensionEventNotify* events);
  void UnLoadExtension(const std::string& id, zarn::extension::IExtensionMethodCallback* callback);
  void GetExtensionStatus(const std::string& id,
                          zarn::extension::IExtensionMethodCallback* callback);
  void CallMethod(const std::string& id,
                  const char* method,
                  int method_length,
                  const char* params,
                  int params_length,
                  zarn::extension::IExtensionMethodCallback* callback);

  // The library named by the folder's manifest.json, canonical and inside the
  // folder; empty when there is none or it lies outside.
  std::string GetExtensionFilePath(const std::string& version_folder);

  std::string renderer_information();

  virtual void DestroyAllDynamicLib() {}
  virtual bool LoadExtension(const std::string& directory,
                             const std::string& library_path,
                             const std::string& id,
                             zarn::extension::IExtensionEventNotify* events) = 0;
  virtual int CompareVersion(const std::string& a, const std::string& b) = 0;
  virtual int DestroyDynamicLib(const std::string& /*id*/) { return 0; }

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

 protected:
  ~ExtensionManagerImpl() override;

  // The loaded extensions. Page operations run on the UI thread; the lock
  // keeps the tables consistent for readers on other threads and is never
  // held while a plug-in runs.
  const ExtensionHostLogTexts& texts_;

  std::mutex maps_lock_;
  std::map<std::string, std::string> versions_;
  std::map<std::string, zarn::extension::IExtension*> extensions_;

 private:
  ExtensionMediaStreamDelegateImpl* MediaDelegate();

  const std::string tn_;

  // Delegates are made on first request, possibly from plug-in threads.
  std::mutex delegates_lock_;
  platform::cef::RefPtr<ExtensionNetworkDelegateImpl> network_delegate_;
  std::unique_ptr<ExtensionMediaStreamDelegateImpl> media_stream_delegate_;
  std::unique_ptr<ExtensionApiDelegateImpl> api_delegate_;
  platform::cef::RefPtr<ExtensionThreadDelegateImpl> thread_delegate_;
  platform::cef::RefPtr<ExtensionCrashRecoveryDelegateImpl> crash_recovery_delegate_;
  std::unique_ptr<ExtensionReportDelegateImpl> report_delegate_;

  std::string renderer_information_;
};

}  // namespace Corvane

#endif  // SRC_EXTENSION_HOST_EXTENSION_MANAGER_IMPL_H_
