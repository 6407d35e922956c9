#ifndef SRC_BROWSER_MAIN_CONTEXT_H_
#define SRC_BROWSER_MAIN_CONTEXT_H_

#include <cstdint>
#include <string>

#include "platform/cef/browser_settings.h"
#include "platform/cef/command_line.h"

namespace Corvane {

class ClientContext;
class RootWindowManager;

// The browser process's context of the embedded browser. One instance,
// reachable through Get while it exists.
class MainContext {
 public:
  static MainContext* Get();

  virtual ~MainContext();
  virtual std::string GetWorkingFolder() = 0;
  virtual std::string GetMainUrl() = 0;
  virtual uint32_t GetBackgroundColour() = 0;
  virtual void PopulateSettings(platform::cef::BrowserSettings* settings) = 0;
  // Null before the browser has started and after it has shut down.
  virtual RootWindowManager* GetRootWindowManager() = 0;
  virtual bool IsContextMenuEnabled() = 0;

 protected:
  MainContext();
};

class MainContextImpl : public MainContext {
 public:
  MainContextImpl(const platform::cef::CommandLine& command_line, ClientContext* context);

  std::string GetWorkingFolder() override;
  std::string GetMainUrl() override { return main_url_; }
  uint32_t GetBackgroundColour() override { return 0xFFFFFFFFu; }
  // The cache folder of the edition is created here, whatever the switch says.
  // The remote debugging port is opened only outside "online".
  void PopulateSettings(platform::cef::BrowserSettings* settings) override;
  // 9998 outside the "online" environment, else 0 (none).
  static int GetRemoteDebuggingPort(ClientContext* context);
  RootWindowManager* GetRootWindowManager() override { return root_window_manager_; }
  bool IsContextMenuEnabled() override { return context_menu_enabled_; }

  // The browser has started and |manager| keeps its windows; null once the
  // manager is about to go (initialised stays set).
  void set_root_window_manager(RootWindowManager* manager);
  bool initialized() const { return initialized_; }
  bool shutdown() const { return shutdown_; }
  void set_shutdown() { shutdown_ = true; }

 private:
  const platform::cef::CommandLine command_line_;
  ClientContext* context_;
  const bool terminate_when_all_windows_closed_ = true;
  bool initialized_ = false;
  bool shutdown_ = false;
  std::string main_url_;
  bool context_menu_enabled_ = false;
  RootWindowManager* root_window_manager_ = nullptr;
};

// Used when the switch "url" names none.
extern const char kDefaultMainUrl[];

}  // namespace Corvane

#endif  // SRC_BROWSER_MAIN_CONTEXT_H_
