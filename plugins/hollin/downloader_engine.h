// The downloader's engine: reads app.json, chooses the default folders, owns
// the preload queue, answers the page methods and takes part in heartbeats
// and crash recovery.
#ifndef PLUGINS_HOLLIN_DOWNLOADER_ENGINE_H_
#define PLUGINS_HOLLIN_DOWNLOADER_ENGINE_H_

#include <QString>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "plugins/hollin/preload_config.h"
#include "plugins/scaffold/extension_context.h"
#include "plugins/scaffold/extension_engine.h"
#include "zarn/extension/extension.h"

namespace qeb {
namespace preload {
// A forward declaration is enough: a shared_ptr may name an incomplete type, and its deleter is
// fixed where the object is created.
class PreloadManager;
}
}  // namespace qeb

namespace ems {

// CreateExtensionEngine hands this object out as a unique_ptr to ExtensionEngine, so its owner
// reaches it through that base; the second base lets the same object serve where a heartbeat
// interface is expected.
class DownloaderEngine : public ExtensionEngine, public zarn::extension::IExtensionHeartBeat {
 public:
  DownloaderEngine();
  ~DownloaderEngine() override;

  int Initialize(ExtensionContext* context) override;
  int UnInitialize() override;
  // A call without a callback does nothing.
  void DispatchMethod(const std::string& method,
                      const std::string& params,
                      zarn::extension::IExtensionMethodCallback* callback) override;

  int InitCrashRecovery(bool recover, char* records, int length) override;
  int HeartBeat(zarn::extension::IExtensionHeartBeatCallback* callback) override;

  // The status callback given to the manager.
  static void OnWorkStatus(int status,
                           const QString& msg,
                           const QString& id,
                           const QString& taskId,
                           ExtensionContext* context);

  // Tests: the pause between download passes for managers made afterwards.
  static void SetSleeperForTesting(std::shared_ptr<platform::base::Sleeper> sleeper);

  // Both getters return references into the engine without taking state_mutex_. Copy the text if
  // it must outlive the engine or a change of the member.
  const std::string& tn() const { return tn_; }
  const std::string& default_download_folder() const { return default_download_folder_; }

 private:
  using Handler = void (DownloaderEngine::*)(const std::string& params,
                                             zarn::extension::IExtensionMethodCallback* callback);

  // The handlers from here to OnCallMethod_SetDataReportInfo have exactly the signature of
  // Handler; with another return type or parameter list they could not be stored in methods_.
  void OnCallMethod_SetDownloadConfig(const std::string& params,
                                      zarn::extension::IExtensionMethodCallback* callback);
  void OnCallMethod_AddDownloadTask(const std::string& params,
                                    zarn::extension::IExtensionMethodCallback* callback);
  void OnCallMethod_StartDownload(const std::string& params,
                                  zarn::extension::IExtensionMethodCallback* callback);
  void OnCallMethod_StopAllWork(const std::string& params,
                                zarn::extension::IExtensionMethodCallback* callback);
  void OnCallMethod_ResumeDownload(const std::string& params,
                                   zarn::extension::IExtensionMethodCallback* callback);
  void OnCallMethod_RemoveDownloadFile(const std::string& params,
                                       zarn::extension::IExtensionMethodCallback* callback);
  void OnCallMethod_RemoveDownloadDir(const std::string& params,
                                      zarn::extension::IExtensionMethodCallback* callback);
  void OnCallMethod_GetCurrentTaskStatus(const std::string& params,
                                         zarn::extension::IExtensionMethodCallback* callback);
  void OnCallMethod_CheckDownloadFileExist(const std::string& params,
                                           zarn::extension::IExtensionMethodCallback* callback);
  void OnCallMethod_SetDataReportInfo(const std::string& params,
                                      zarn::extension::IExtensionMethodCallback* callback);

  // The extra key parameter keeps this from matching Handler, so it cannot be an entry of methods_
  // itself.
  void RemoveWithKey(const char* key,
                     const std::string& params,
                     zarn::extension::IExtensionMethodCallback* callback);
  void Log(int level, const std::string& text);
  // Returns the pointer by value, so the caller's copy keeps the manager alive even if manager_ is
  // reset meanwhile. Hold it in a local for the whole use.
  std::shared_ptr<qeb::preload::PreloadManager> manager();
  // Reads tn and the tool settings from the program folder's app.json.
  void ReadAppJson(qeb::preload::ToolSettings* tools);

  ExtensionContext* context_ = nullptr;
  // Atomic, so it can be tested without holding state_mutex_.
  std::atomic<bool> initialized_{false};
  // Not re-entrant: a method that holds it must not call another that locks it, or the thread
  // deadlocks.
  std::mutex state_mutex_;
  // The values are pointers to members, so an entry is called on an object, as in
  // (this->*handler)(params, callback). Look names up with find: operator[] would insert a null
  // pointer for an unknown one.
  std::map<std::string, Handler> methods_;
  std::shared_ptr<qeb::preload::PreloadManager> manager_;
  std::string tn_;
  std::string default_download_folder_;
  std::string default_unzip_folder_;
};

}  // namespace ems

#endif  // PLUGINS_HOLLIN_DOWNLOADER_ENGINE_H_
