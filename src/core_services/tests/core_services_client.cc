// A stand-in for the client's start-up, run by the end-to-end test as a real
// process. As the browser it reads app.json from its program folder, starts
// the core services in the browser's order, starts one extension child with
// its log file and trace id, starts the uploader twice, waits for the first
// process monitor record and shuts everything down. With --type it is that
// extension child: it logs one line and reports its start.
//
// The wall clock is frozen at --fixed-clock-ms, the time the test's time
// server answers from, so the corrected times are exact.
#include <json/json.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/os/folders.h"
#include "src/core_services/core_services_shutdown.h"
#include "src/file_collector/app_file_collector.h"
#include "src/logging/logging.h"
#include "src/report/report_manager.h"
#include "src/settings/core_settings.h"
#include "src/sls_helper/sls_helper.h"
#include "src/util/process_monitor.h"
#include "testing/support/child_process_runner.h"
#include "testing/support/fake_clock.h"
#include "platform/base/json.h"

namespace {

Json::Value ReadJsonFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  Json::Value value;
  platform::base::ParseJson(text.str(), &value);
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  settings::CommandLineSwitches switches = settings::CommandLineSwitches::FromArgv(argc, argv);
  std::string program_folder = platform::os::GetProgramFolder();
  settings::CoreSettings settings;
  settings::ReadAppJson(ReadJsonFile(program_folder + "/app.json"), &settings);
  settings.data_folder = platform::os::GetLocalAppDataFolder();
  settings.program_folder = program_folder;
  settings.program_file_name = "core_services_client";
  settings.program_version = "3.4.5.6";
  settings.switches = switches;
  settings.is_extension_child = switches.HasSwitch("type");
  settings::SetCoreSettings(settings);
  auto shared_settings = settings::GetCoreSettings();

  zarn_testing::FakeClock clock(std::atoll(switches.GetSwitchValue("fixed-clock-ms").c_str()));
  sls_helper::SLSHelper sls(settings.builtins);
  sls.SetEndpoint(settings.sls_log_end_point);
  sls.SetProject(settings.sls_log_project_name);
  ReportManager::Options report_options;
  report_options.clock = &clock;
  ReportManager manager(shared_settings, &sls, report_options);
  logging::SetFirstRunHook([&manager] { manager.ReportInstall(); });

  core_services::Services services;
  services.report_manager = &manager;
  services.sls = &sls;

  if (settings.is_extension_child) {
    logging::InitLogging("debug");
    LOG(INFO) << "[ExtensionChild] trace id " << manager.GetTraceId();
    manager.RequestServerTimeDiff(false);
    manager.ReportProcessStart(logging::GetProcessTypeName(), "start");
    core_services::ShutdownCoreServices(services);
    return 0;
  }

  logging::InitLogging("debug");
  LOG(INFO) << "[BrowserMain] started";
  manager.StartClockWatcher();
  manager.RequestServerTimeDiff(false);
  manager.ReportProcessStart("browser", "start");
  manager.ReportOnlineCommonLog();
  if (!AppFileCollector::WriteBasicUploadInfo())
    return 2;

  std::mutex mutex;
  std::condition_variable monitor_reported;
  int monitor_records = 0;
  util::ProcessMonitor::Options monitor_options;
  monitor_options.period_ms = settings.builtins.process_monitor_period_ms;
  // Only the first record is reported: a slow (sanitized) run may reach a
  // second one before the shutdown below stops the monitor.
  monitor_options.report = [&](const std::string& name, const Json::Value& value) {
    bool first = false;
    {
      std::lock_guard<std::mutex> lock(mutex);
      first = monitor_records++ == 0;
    }
    if (first)
      manager.ReportEvent(name, value);
    monitor_reported.notify_all();
  };
  monitor_options.server_time_diff = [&manager] { return manager.GetServerTimeDiffNonBlocking(); };
  monitor_options.now_ms = [&clock] { return clock.NowMs(); };
  util::ProcessMonitor monitor(monitor_options);
  services.monitor = &monitor;
  monitor.Start();

  if (switches.HasSwitch("start-child")) {
    platform::os::SpawnOptions child;
    child.argv = {argv[0], "--type=vorla-extension",
                  "--vorla-log-file=" + logging::GetLogFilePath(logging::kMainFileStem),
                  "--vorla-trace-id=" + manager.GetTraceId(),
                  "--fixed-clock-ms=" + switches.GetSwitchValue("fixed-clock-ms")};
    int exit_code = -1;
    if (zarn_testing::RunChildProcess(child, 20000, &exit_code) != 0 || exit_code != 0)
      return 3;
  }
  if (switches.HasSwitch("start-uploads")) {
    AppFileCollector::StartFileUpload("dump");
    AppFileCollector::StartFileUpload("log", true);
  }

  {
    std::unique_lock<std::mutex> lock(mutex);
    monitor_reported.wait_for(lock, std::chrono::seconds(20), [&] { return monitor_records > 0; });
  }
  core_services::ShutdownCoreServices(services);
  return 0;
}
