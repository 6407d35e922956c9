// The engine of the default plug-in: the table of page methods, dispatched to
// one object per feature, each owning its own state and lock; the values of
// app.json; and what the features share: the jobs (JobControl) and the
// services they are lent (EngineServices). The platform subclass supplies the
// operating-system work.
#ifndef PLUGINS_AMBREL_DEFAULT_EXTENSION_ENGINE_H_
#define PLUGINS_AMBREL_DEFAULT_EXTENSION_ENGINE_H_

#include <json/json.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/sleeper.h"
#include "plugins/ambrel/ambrel_codes.h"
#include "plugins/ambrel/engine_extension_download.h"
#include "plugins/ambrel/engine_file_store.h"
#include "plugins/ambrel/engine_local_pages.h"
#include "plugins/ambrel/engine_resources.h"
#include "plugins/ambrel/engine_screenshot.h"
#include "plugins/ambrel/engine_services.h"
#include "plugins/ambrel/engine_upgrade.h"
#include "plugins/ambrel/engine_versions.h"
#include "plugins/ambrel/file_system_seam.h"
#include "plugins/ambrel/job_control.h"
#include "plugins/scaffold/extension_context.h"
#include "plugins/scaffold/extension_engine.h"
#include "src/settings/builtin_settings.h"

namespace ems {

class DefaultExtensionEngine : public ExtensionEngine, public EngineServices {
 public:
  using Callback = ems::Callback;

  // What tests replace; every member may stay empty.
  struct Options {
    platform::base::Sleeper* sleeper = nullptr;     // the real sleeper when null
    ambrel::FileSystemSeam* file_system = nullptr;  // the real one when null
    std::string data_folder;  // <local app data>/zarnclient/tarvolesk when empty
  };

  explicit DefaultExtensionEngine(Options options);
  ~DefaultExtensionEngine() override;

  int Initialize(ExtensionContext* context) override;
  int UnInitialize() override;
  void DispatchMethod(const std::string& method,
                      const std::string& params,
                      Callback* callback) override;

  // EngineServices; the operating-system operations are the subclass's.
  void Log(int level, const std::string& text) override;
  void LogTo(int level, const std::string& text, const std::string& logger) override;
  ExtensionContext* context() override { return context_.load(); }
  std::string tn() override;
  std::string pn() override;
  std::string server_url() override;
  std::string window_title() override;
  settings::BuiltinSettings settings() override;
  const std::string& data_folder() const override { return data_folder_; }
  ambrel::FileSystemSeam* file_system() override { return file_system_; }
  std::unique_ptr<lib_http::HttpConnection> NewConnection() override;
  int CompareVersion(const std::string& a, const std::string& b) override;
  void ListDir(const std::string& folder, std::vector<FindRecord>* out) override;
  int delete_dir(const std::string& path) override;
  int delete_file(const std::string& path) override;

  virtual void UploadLogFile(const std::string& params, Callback* callback);
  virtual void OpenUrl(const std::string& params, Callback* callback);
  virtual bool Restart() = 0;

  std::vector<std::string> method_names();
  // The features' shared jobs: the busy job's state and progress.
  JobControl& jobs() { return jobs_; }
  int resource_downloads() const { return transfers_.open_transfers(); }

 private:
  void FillMethodTable();
  bool ReadAppConfig();
  // The engine's own page methods: restart, proxy list, log upload, links.
  void AddOwnMethods(MethodTable* table);
  void RequestProxyConfig(const std::string& params, Callback* callback);

  std::atomic<ExtensionContext*> context_{nullptr};
  Options options_;
  platform::base::RealSleeper real_sleeper_;
  ambrel::FileSystemSeam* file_system_;
  std::string data_folder_;

  std::mutex table_mutex_;
  MethodTable method_table_;

  std::mutex config_mutex_;
  std::string tn_;
  std::string pn_;
  std::string server_url_;
  std::string window_title_;
  // Keys, time-outs and the CA bundle: built-in values with app.json's
  // overrides. The keys never go into a log line.
  settings::BuiltinSettings settings_;

  JobControl jobs_;
  // The features, each with its own state.
  Versions versions_;
  ExtensionDownload extension_download_;
  PageUpgrade upgrade_;
  LocalPagesStore local_pages_;
  ResourceTransfers transfers_;
  DoodleFiles doodles_;
  Screenshot screenshot_;
};

}  // namespace ems

#endif  // PLUGINS_AMBREL_DEFAULT_EXTENSION_ENGINE_H_
