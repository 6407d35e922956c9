#ifndef PLATFORM_CEF_QT_WEB_RUNTIME_H_
#define PLATFORM_CEF_QT_WEB_RUNTIME_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/cef/browser_settings.h"
#include "platform/cef/resource_handler.h"

class QApplication;

namespace platform {
namespace cef {
class RuntimeLogFile;
}  // namespace cef
}  // namespace platform
class QWebEngineProfile;

namespace platform {
namespace cef {

// The Chromium switches of the browser ("--name" or "--name=value"), asked for
// once the application exists, so they may depend on its screens.
using ChromiumSwitchesSource = std::function<std::vector<std::string>()>;

// The embedded browser of the process: the zarn scheme, the one Qt
// application, and the profiles pages load in.
class WebRuntime {
 public:
  // Registers the zarn scheme; must run before the application exists.
  static void RegisterZarnScheme();

  // Puts into the environment every variable that starting the browser adds
  // (the debugging port when |remote_debugging_port| > 0, the browser's
  // switches, and the one Qt WebEngine sets for itself), so that later only
  // values change. Call it before the process starts its second thread:
  // adding a variable moves the C library's variable table and frees the old
  // one under any thread that reads the environment at that moment (libcurl
  // does on every transfer); changing a value only swaps a pointer.
  static void PrepareEnvironment(int remote_debugging_port);

  // Sends the engine's requests to the host:port |pairs| through the proxy
  // on 127.0.0.1 (pair i to |ports|[i / kProxiedPairsPerPort], proxy_pac.h),
  // which asks for |user| and |password| (the browsers answer its challenges
  // with them); every other request goes DIRECT. Not when the user's own
  // switches name a proxy (or a proxy script): that proxy is kept, and the
  // answer is false; nor when |ports| are too few for |pairs| (false).
  // Before Create().
  static bool UseLoopbackProxy(const std::vector<std::uint16_t>& ports,
                               const std::vector<std::string>& pairs,
                               const std::string& user,
                               const std::string& password);
  // The credential for a challenge of the proxy at |proxy_host| when that is
  // the proxy of UseLoopbackProxy(); false for any other proxy.
  static bool LoopbackProxyCredentials(const std::string& proxy_host, std::string* user,
                                       std::string* password);

  // Creates the process's application, then hands Qt WebEngine the switches
  // of |switches| (through its switch variable, which it reads when its
  // context starts with the first profile) followed by any the user had put
  // there. Qt's and the engine's messages (the pages' console lines among
  // them) also go to the settings' log file; Chromium's own internal logging
  // stays on standard error. Null when no application can be created (no
  // display).
  static std::unique_ptr<WebRuntime> Create(const std::string& program,
                                            const ChromiumSwitchesSource& switches,
                                            const BrowserSettings& settings,
                                            ResourceHandlerFactory zarn_handlers);
  ~WebRuntime();

  // The profile every browser shares unless it gets its own; made on first
  // use over the settings' cache folder.
  std::shared_ptr<QWebEngineProfile> GetSharedProfile();
  // A profile of a browser's own over |cache_path|, released with the last
  // browser that holds it. An empty path keeps everything in memory; a path
  // a living profile already uses gives that profile (two profiles must not
  // share one folder).
  std::shared_ptr<QWebEngineProfile> CreateProfile(const std::string& cache_path);
  QApplication* application() { return application_.get(); }
  // The switches handed to the engine, for logs and tests.
  const std::string& chromium_flags() const { return chromium_flags_; }
  // Whether the page views draw in software because no OpenGL context could
  // be made on this display.
  bool software_rendering() const { return software_rendering_; }

 private:
  WebRuntime() = default;
  QWebEngineProfile* MakeProfile(const std::string& storage_name, const std::string& cache_path);

  std::vector<std::string> argument_texts_;
  std::vector<char*> arguments_;
  int argument_count_ = 0;
  std::unique_ptr<RuntimeLogFile> log_file_;
  std::unique_ptr<QApplication> application_;
  BrowserSettings settings_;
  ResourceHandlerFactory zarn_handlers_;
  std::string chromium_flags_;
  bool software_rendering_ = false;
  std::shared_ptr<QWebEngineProfile> shared_profile_;
  std::map<std::string, std::weak_ptr<QWebEngineProfile>> own_profiles_;
  int profiles_made_ = 0;
};

}  // namespace cef
}  // namespace platform

#endif  // PLATFORM_CEF_QT_WEB_RUNTIME_H_
