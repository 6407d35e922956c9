#ifndef SRC_STARTUP_LOADER_STARTUP_LOADER_H_
#define SRC_STARTUP_LOADER_STARTUP_LOADER_H_

#include <memory>
#include <string>

#include "src/browser/client_app.h"
#include "src/browser/resource_updater.h"

namespace platform {
namespace cef {
class CommandLine;
}
}  // namespace platform

namespace Corvane {

class ClientContext;

// Start-up results across the export.
enum CORVANE_ERRORCODE {
  CORVANE_SUCCESS = 10000,
  CORVANE_UPDATER_INSTALLING = 10004,
  CORVANE_NO_START_URL = 10005,
  CORVANE_ANOTHER_INSTANCE = 10006,
  CORVANE_EXTENSION_PROCESS_FAILED = 10007,
  // The embedded browser could not be initialised: no window was opened.
  CORVANE_BROWSER_INITIALIZE_FAILED = 10008,
};

// The start-up of one process: picks the role from the command line and runs it.
class StartupLoader {
 public:
  StartupLoader(std::unique_ptr<ResourceUpdater> resource_updater, ClientContext* context);
  virtual ~StartupLoader();
  StartupLoader(const StartupLoader&) = delete;
  StartupLoader& operator=(const StartupLoader&) = delete;

  // The whole start-up of this process; the process's result.
  int Run(void* sandbox_info);
  int Run(const platform::cef::CommandLine& command_line, void* sandbox_info);

  virtual int StartupForBrowserProcess(std::unique_ptr<ClientApp>* app,
                                       const platform::cef::CommandLine& command_line);
  virtual void OnBeforeBrowserLoop() {}
  virtual void KillProcess() {}
  virtual std::string GetProgramFolder() const = 0;
  virtual void PreStartup() {}

  int StartupForGpuProcess(std::unique_ptr<ClientApp>* app);
  int StartupForUtilityProcess(std::unique_ptr<ClientApp>* app);
  int StartupForOtherProcess(std::unique_ptr<ClientApp>* app);
  int StartupForVorlaExtensionProcess();
  // The extension child's run on the main thread until the browser's quit or
  // end: 0 after an orderly end, CORVANE_EXTENSION_PROCESS_FAILED when the
  // child could not connect or did not end in order.
  int DoStartupForVorlaExtensionProcessOnMain(const platform::cef::CommandLine& command_line);

  // The first window's URL: app.json's online address or the local classroom,
  // replaced by a "debug_url" argument and given the decoded query of a
  // "url_command" argument. Stored in the client configuration.
  std::string GetStartUrl(const platform::cef::CommandLine& command_line);

  void SetDumpRootDir();
  void MoveFileToDumpDir();
  void DeleteOldLogFiles();
  void ConnectCrashHandlerFromEnvironment();
  // Fatal signals of this process leave a report in the crash reports folder
  // that the next browser start moves into the dump folder.
  void StartCrashReports(const std::string& process_type);
  void WaitForExtensionDebugger(const platform::cef::CommandLine& command_line);

  // <LocalAppData>/zarnclient/User Data/Crashpad/<tn>, <LocalAppData> moved
  // to the log-dump drive when app.json names one (util::ApplyLogDumpDrive).
  std::string GetCrashRootDir() const;
  // <LocalAppData>/zarnclient/tarvolesk/dump (drive applied), created when missing.
  std::string GetDumpDir() const;
  // <LocalAppData>/zarnclient/tarvolesk/logs/<tn> (drive applied)
  std::string GetLogDir() const;

  const std::string& start_url() const { return start_url_; }
  ResourceUpdater* resource_updater() { return resource_updater_.get(); }

 protected:
  // The browser's own life from initialisation to shut-down; its result.
  virtual int RunBrowserProcess(std::unique_ptr<ClientApp> app,
                                const platform::cef::CommandLine& command_line);

  ClientContext* context_;

 private:
  // Hands the configuration to the core services before any of them starts.
  void InstallCoreSettings(const platform::cef::CommandLine& command_line,
                           bool is_extension_child);
  // Points the log service sender at the configured project and endpoint.
  void PointLogServiceSender();
  // The local application data folder moved to the log-dump drive.
  std::string DriveAppliedLocalAppData() const;
  int StartupForChildProcess(std::unique_ptr<ClientApp>* app, const char* process_type);
  // The report manager of the browser process: the "install" hook, the event
  // loop as its runner and the clock watcher; and their end after the loop.
  void InstallBrowserReports();
  void EndBrowserReports();

  std::unique_ptr<ResourceUpdater> resource_updater_;
  std::string start_url_;
};

std::string GetDefaultStartUrl();

}  // namespace Corvane

#endif  // SRC_STARTUP_LOADER_STARTUP_LOADER_H_
