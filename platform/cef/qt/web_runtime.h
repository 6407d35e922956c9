#ifndef PLATFORM_CEF_QT_WEB_RUNTIME_H_
#define PLATFORM_CEF_QT_WEB_RUNTIME_H_

#include <memory>
#include <string>
#include <vector>

#include "platform/cef/browser_settings.h"
#include "platform/cef/resource_handler.h"

class QApplication;
class QWebEngineProfile;

namespace platform {
namespace cef {

// The embedded browser of the process: the zarn scheme, the one Qt
// application, and the profiles pages load in.
class WebRuntime {
 public:
  // Registers the zarn scheme; must run before the application exists.
  static void RegisterZarnScheme();

  // Puts into the environment every variable that starting the browser adds
  // (the debugging port when |remote_debugging_port| > 0, and the one Qt
  // WebEngine sets for itself), so that later only values change. Call it
  // before the process starts its second thread: adding a variable moves
  // the C library's variable table and frees the old one under any thread
  // that reads the environment at that moment (libcurl does on every
  // transfer); changing a value only swaps a pointer.
  static void PrepareEnvironment(int remote_debugging_port);

  // Creates the process's application with |chromium_switches| ("--name" or
  // "--name=value") after the program name. Null when no application can be
  // created (no display).
  static std::unique_ptr<WebRuntime> Create(const std::string& program,
                                            const std::vector<std::string>& chromium_switches,
                                            const BrowserSettings& settings,
                                            ResourceHandlerFactory zarn_handlers);
  ~WebRuntime();

  // The shared profile; with |own| a new one (the cache folder of the shared
  // one, its scheme handler installed).
  QWebEngineProfile* GetProfile(bool own);
  QApplication* application() { return application_.get(); }

  static float GetScaleFactor();

 private:
  WebRuntime() = default;
  QWebEngineProfile* MakeProfile(const std::string& storage_name);

  std::vector<std::string> argument_texts_;
  std::vector<char*> arguments_;
  int argument_count_ = 0;
  std::unique_ptr<QApplication> application_;
  BrowserSettings settings_;
  ResourceHandlerFactory zarn_handlers_;
  std::vector<QWebEngineProfile*> profiles_;
};

}  // namespace cef
}  // namespace platform

#endif  // PLATFORM_CEF_QT_WEB_RUNTIME_H_
