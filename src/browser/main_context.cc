/*
 * Gathers what the embedded browser needs to start from the command line and the ClientContext.
 * The constructor reads the main URL and the menu switch, and PopulateSettings later fills the
 * browser's settings and creates the cache folder. The object registers itself in a plain global
 * that Get reads without a lock, so the caller has to order creation, use and destruction.
 */
#include "src/browser/main_context.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <system_error>

#include "src/browser/client_context.h"
#include "src/logging/logging.h"

namespace Corvane {

const char kDefaultMainUrl[] = "about:blank";

namespace {
MainContext* g_main_context = nullptr;
}  // namespace

MainContext* MainContext::Get() {
  return g_main_context;
}

MainContext::MainContext() {
  g_main_context = this;
}

MainContext::~MainContext() {
  g_main_context = nullptr;
}

MainContextImpl::MainContextImpl(const platform::cef::CommandLine& command_line,
                                 ClientContext* context)
    : command_line_(command_line), context_(context) {
  main_url_ = command_line_.GetSwitchValue("url");
  if (main_url_.empty())
    main_url_ = kDefaultMainUrl;
  context_menu_enabled_ = command_line_.HasSwitch("context-menu");
}

std::string MainContextImpl::GetWorkingFolder() {
  char folder[PATH_MAX];
  // Fails when the folder has been removed or its path does not fit; the result is then empty.
  // Otherwise it ends in "/", so a file name can be appended directly.
  if (!getcwd(folder, sizeof(folder)))
    return std::string();
  return std::string(folder) + "/";
}

void MainContextImpl::PopulateSettings(platform::cef::BrowserSettings* settings) {
  settings->multi_threaded_message_loop = command_line_.HasSwitch("multi-threaded-message-loop");
  settings->cache_path = command_line_.GetSwitchValue("cache-path");
  settings->windowless_rendering_enabled = command_line_.HasSwitch("off-screen-rendering-enabled");
  settings->background_color = context_->background_color;
  const std::string data = context_->GetDataFolder();
  const std::string cache = data + "/cache/" + context_->tn;
  std::error_code error;
  std::filesystem::create_directories(cache, error);
  // An existing folder is no error. A real failure is only logged, and the settings below are
  // filled in all the same.
  if (error) {
    LOG(ERROR) << "[MainContextImpl::PopulateSettings] PopulateSettings"
               << " failed, cache_path = " << cache << ", error_code = " << error.value()
               << ", msg = " << error.message();
  }
  if (settings->cache_path.empty())
    settings->cache_path = cache;
  // The process id in the name keeps the logs of two processes with the same |tn| apart.
  settings->log_file =
      data + "/logs/" + context_->tn + "/" + std::to_string(getpid()) + "_zarn_debug.log";
  settings->persist_session_cookies = true;
  settings->remote_debugging_port = GetRemoteDebuggingPort(context_);
}

void MainContextImpl::set_root_window_manager(RootWindowManager* manager) {
  root_window_manager_ = manager;
  if (manager)
    initialized_ = true;
}

int MainContextImpl::GetRemoteDebuggingPort(ClientContext* context) {
  // A debugging port lets any local process drive the pages and their EM.
  return context->GetEnvironment() == "online" ? 0 : 9998;
}

}  // namespace Corvane
