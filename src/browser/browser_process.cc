#include "src/browser/browser_process.h"

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "platform/cef/command_line.h"
#include "platform/cef/proxy_pac.h"
#include "platform/cef/task_thread.h"
#include "platform/cef/qt/ui_task_runner.h"
#include "platform/cef/qt/web_runtime.h"
#include "src/browser/client_context.h"
#include "src/browser/browser_window.h"
#include "src/browser/client_handler.h"
#include "src/browser/client_handler_requests.h"
#include "src/browser/keln_client_app_browser.h"
#include "src/browser/main_context.h"
#include "src/browser/main_message_loop.h"
#include "src/browser/page_proxy.h"
#include "src/browser/resource_updater_win.h"
#include "src/browser/root_window_manager.h"
#include "src/browser/root_window_win.h"
#include "src/browser/single_instance.h"
#include "src/browser/temp_window_win.h"
#include "src/browser/upgrade_notice_listener.h"
#include "src/browser/util_win.h"
#include "src/browser/zarn_resource_handler.h"
#include "src/extension/host/extension_manager_impl_win.h"
#include "src/file_collector/app_file_collector.h"
#include "src/httpdns/http_dns_helper.h"
#include "src/httpdns/http_dns_url_mapper.h"
#include "src/logging/logging.h"
#include "src/report/report_manager.h"
#include "src/settings/core_settings.h"
#include "src/util/process_monitor.h"
#include "src/vorla_extension_system/vorla_extension_system_manager.h"

namespace Corvane {

namespace {

// The browser's switches as Chromium arguments: "--name" or "--name=value".
std::vector<std::string> ChromiumSwitches(KelnClientAppBrowser* app) {
  platform::cef::CommandLine switches = platform::cef::CommandLine::FromArgv({"zarnclient"});
  app->OnBeforeCommandLineProcessing("", &switches);
  std::vector<std::string> result;
  const auto& argv = switches.argv();
  for (size_t i = 1; i < argv.size(); ++i) {
    std::string text = argv[i];
    while (text.compare(0, 3, "---") == 0)
      text.erase(0, 1);
    // An empty user data folder would be taken as a path by Chromium; the
    // profile's folders are set on the profile instead.
    if (text == "--user-data-dir")
      continue;
    result.push_back(text);
  }
  return result;
}

}  // namespace

void PrepareBrowserProcessEnvironment(ClientContext* context,
                                      const std::string& crash_dump_folder) {
  setenv("BREAKPAD_DUMP_LOCATION", crash_dump_folder.c_str(), 1);
  platform::cef::WebRuntime::PrepareEnvironment(MainContextImpl::GetRemoteDebuggingPort(context));
}

bool RunBrowserMainLoop(ClientContext* context, const platform::cef::CommandLine& command_line,
                        const std::string& start_url) {
  MainContextImpl main_context(command_line, context);
  platform::cef::BrowserSettings settings;
  main_context.PopulateSettings(&settings);
  const std::string data_folder = context->GetDataFolder();
  const std::string tn = context->tn;
  // The scale factor of the switches is the primary screen's, known once the
  // application exists: the runtime asks for the switches then.
  KelnClientAppBrowser app(context, [] { return GetWindowScaleFactor(nullptr); });
  // Requests to the hosts HttpDNS serves reach their HttpDNS addresses
  // through this proxy; every other request goes direct. The engine's proxy
  // script must be known before the engine starts: it names the hosts the
  // deployment has HttpDNS serve and those the resolver's cache held, so that
  // a first run (no cache yet) uses HttpDNS as soon as the resolver knows an
  // address; until then the proxy connects by the system's answer.
  PageProxy page_proxy([](const std::string& url) {
    return HttpDNSAddressFor(HttpDNSUrlMapper::GetInstance(), url);
  });
  std::vector<std::string> httpdns_hosts =
      settings::GetCoreSettings()->builtins.httpdns.preresolve_hosts;
  for (const std::string& cached : vorla::network::CachedHttpDNSDomains())
    httpdns_hosts.push_back(cached);
  size_t pairs_left_out = 0;
  const std::vector<std::string> proxied_pairs =
      platform::cef::ProxiedPairs(httpdns_hosts, &pairs_left_out);
  if (pairs_left_out > 0) {
    LOG(WARNING) << "[MainContextImpl::Initialize] " << pairs_left_out
                 << " HttpDNS host:port pairs past the first " << platform::cef::kMaxProxiedPairs
                 << " go direct by name";
  }
  const int proxy_started =
      proxied_pairs.empty() ? PageProxy::kOk
                            : page_proxy.Start(platform::cef::ProxyPortsFor(proxied_pairs.size()));
  if (proxied_pairs.empty()) {
    LOG(INFO) << "[MainContextImpl::Initialize] no HttpDNS host known at start: page requests "
                 "go to their hosts by name";
  } else if (proxy_started != PageProxy::kOk) {
    LOG(ERROR) << "[MainContextImpl::Initialize] the page proxy could not start (" << proxy_started
               << "): page requests go to their hosts by name";
  } else if (!platform::cef::WebRuntime::UseLoopbackProxy(page_proxy.ports(), proxied_pairs,
                                                          page_proxy.user(),
                                                          page_proxy.password())) {
    LOG(INFO) << "[MainContextImpl::Initialize] a proxy given at start is kept: page requests "
                 "go through it by name";
    page_proxy.Stop();
  } else {
    SetPageProxy(&page_proxy);
    LOG(INFO) << "[MainContextImpl::Initialize] page proxy on 127.0.0.1:" << page_proxy.port()
              << " for " << proxied_pairs.size() << " HttpDNS host:port pairs over "
              << page_proxy.ports().size() << " ports";
  }
  std::unique_ptr<platform::cef::WebRuntime> runtime = platform::cef::WebRuntime::Create(
      command_line.GetProgram().empty() ? "zarnclient" : command_line.GetProgram(),
      [&app] { return ChromiumSwitches(&app); }, settings,
      [data_folder, tn] { return std::make_unique<ZarnResourceHandler>(data_folder, tn); });
  if (!runtime) {
    SetPageProxy(nullptr);
    LOG(ERROR) << "[MainContextImpl::Initialize] the embedded browser could not start"
               << " (no display, or no OpenGL on a platform without windows)";
    return false;
  }
  // Start-up time is read from this line and the first browser's lines.
  LOG(INFO) << "[MainContextImpl::Initialize] browser runtime ready";
  LOG(INFO) << "[MainContextImpl::Initialize] browser switches: " << runtime->chromium_flags();
  if (runtime->software_rendering()) {
    LOG(WARNING) << "[MainContextImpl::Initialize] no OpenGL context can be made on this display;"
                 << " the pages are drawn in software";
  }
  platform::cef::RefPtr<platform::cef::TaskRunner> ui_runner(new platform::cef::QtUiTaskRunner);
  platform::cef::SetThreadTaskRunner(platform::cef::TID_UI, ui_runner);
  // The file and IO threads of the browser process: work that may block for a
  // while (the upgrade run's start) stays off the UI thread.
  platform::cef::RefPtr<platform::cef::TaskThread> file_thread =
      platform::cef::TaskThread::Create("browser_file");
  platform::cef::RefPtr<platform::cef::TaskThread> io_thread =
      platform::cef::TaskThread::Create("browser_io");
  platform::cef::SetThreadTaskRunner(platform::cef::TID_FILE, file_thread->GetTaskRunner());
  platform::cef::SetThreadTaskRunner(platform::cef::TID_IO, io_thread->GetTaskRunner());
  app.OnContextInitialized();
  InstallRequestHook();

  MainMessageLoopStd loop;
  RootWindowManager::QuitSteps quit_steps;
  if (HoldsSingleInstance())
    quit_steps.close_single_instance = [] { ReleaseSingleInstance(); };
  quit_steps.destroy_all_dynamic_lib = [] {
    ExtensionManagerImplWin::GetInstance()->DestroyAllDynamicLib();
  };
  quit_steps.clear_event_sinks = [] { ClientHandler::ClearEventSinks(); };
  quit_steps.flush_cookies = [] {
    LOG(INFO) << "[RootWindowManager] cookies are written by the profile as they change";
  };
  auto manager = std::make_unique<RootWindowManager>(true, &loop, std::move(quit_steps));
  main_context.set_root_window_manager(manager.get());
  manager->set_temp_window(std::make_unique<TempWindowWin>());
  ResourceUpdaterWin updater(context);
  ClientHandler::Services services;
  services.context = context;
  services.window_manager = manager.get();
  services.extension_host = ExtensionManagerImplWin::GetInstance();
  services.updater = &updater;
  services.multi_process =
      vorla_extension::VorlaExtensionSystemManager::GetInstance()->IsMultiProcessMode();
  platform::cef::WebRuntime* web = runtime.get();
  manager->set_request_contexts(command_line, [web](bool own, const std::string& cache_path) {
    return own ? web->CreateProfile(cache_path) : web->GetSharedProfile();
  });
  RootWindowManager* window_manager = manager.get();
  manager->set_window_factory([window_manager, services](const RootWindowConfig& config) {
    auto window = std::make_shared<RootWindowWin>(window_manager, services);
    window->Init(config);
    return window;
  });

  // The shipped loading, starting and error pages talk to the client too.
  const std::string resources = GetExeDir() + "/resources/";
  AdmitLocalBridgePages(
      {resources + "loading.html", resources + "starting.html", resources + "error.html"});
  RootWindowConfig first;
  first.url = start_url;
  manager->CreateRootWindow(first);
  // The updater finds the client by its window class and the title it knows
  // from app.json (the class name when that is empty).
  UpgradeNoticeListener notice_listener(
      manager.get(), ComputeWindowTitle(std::string(), context->window_title, LoadWindowClassName()),
      GetExeDir());
  notice_listener.Start(LoadWindowClassName());
  // The background services start once the first window exists, from the
  // UI thread's queue, so that the first page's creation, already queued
  // when its files were checked in time, goes first. Starting the uploader
  // and the updater waits for their exec and reads files: it happens on the
  // file thread, not on the UI thread that starts the page's renderer
  // meanwhile (the file thread ends before |updater| goes, and a
  // stopped updater starts nothing). Nothing starts once the loop has ended.
  auto services_may_start = std::make_shared<std::atomic<bool>>(true);
  auto start_programs = [services_may_start, &updater] {
    if (!*services_may_start)
      return;
    AppFileCollector::StartFileUpload("dump");
    updater.AutoCheckUpdate();
    AppFileCollector::WriteBasicUploadInfo();
  };
  auto start_services = [services_may_start, start_programs] {
    if (!*services_may_start)
      return;
    HttpDNSUrlMapper::GetInstance();
    vorla::network::HttpDNSHelper::Initialize();
    if (!platform::cef::PostTask(platform::cef::TID_FILE, start_programs))
      start_programs();
    util::ProcessMonitor::GetInstance()->Start();
  };
  if (!platform::cef::PostTask(platform::cef::TID_UI, start_services))
    start_services();

  loop.Run();
  *services_may_start = false;
  LOG(INFO) << "[MainContextImpl::Shutdown] message loop ended";
  // Each step of the close is timed: a close that takes long names the step
  // that held it.
  auto step = [](const char* name, const std::function<void()>& run) {
    const auto started = std::chrono::steady_clock::now();
    run();
    LOG(INFO) << "[MainContextImpl::Shutdown] " << name << " took "
              << std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - started)
                     .count()
              << " ms";
  };
  step("updater notices", [&] { notice_listener.Stop(); });
  step("updater", [&] { updater.Stop(); });
  // Work already on the threads finishes; nothing new is taken.
  platform::cef::SetThreadTaskRunner(platform::cef::TID_IO, nullptr);
  platform::cef::SetThreadTaskRunner(platform::cef::TID_FILE, nullptr);
  step("io thread", [&] { io_thread->Stop(); });
  step("file thread", [&] { file_thread->Stop(); });
  ReportManager::GetInstance()->ClearRequestServertimecallbacks();
  step("extension children",
       [] { vorla_extension::VorlaExtensionSystemManager::GetInstance()->Shutdown(); });
  main_context.set_root_window_manager(nullptr);
  step("windows", [&] { manager.reset(); });
  platform::cef::SetThreadTaskRunner(platform::cef::TID_UI, nullptr);
  step("browser engine", [&] { runtime.reset(); });
  SetPageProxy(nullptr);
  step("page proxy", [&] { page_proxy.Stop(); });
  main_context.set_shutdown();
  // Joins the threads of the in-process plug-ins' delegates.
  step("in-process plug-ins", [] { ExtensionManagerImplWin::ReleaseInstance(); });
  AppFileCollector::StartFileUpload("log", true);
  return true;
}

}  // namespace Corvane
