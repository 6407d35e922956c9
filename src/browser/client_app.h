#ifndef SRC_BROWSER_CLIENT_APP_H_
#define SRC_BROWSER_CLIENT_APP_H_

namespace platform {
namespace cef {
class CommandLine;
}
}  // namespace platform

namespace Corvane {

// The common base of the browser's application objects in every role that
// runs the embedded browser. Its own behaviour is the process role and the
// registration of the "zarn" scheme.
class ClientApp {
 public:
  enum ProcessType {
    BrowserProcess = 0,
    RendererProcess = 1,
    GpuProcess = 3,
    UtilityProcess = 4,
    VorlaExtensionProcess = 5,
    OtherProcess = 6,
  };

  // The role named by the switch "type": absent is the browser; "renderer",
  // "gpu-process" and "utility" are matched whole and case-sensitively; a value
  // beginning with "vorla" is an extension child; anything else is "other".
  static ProcessType GetProcessType(const platform::cef::CommandLine& command_line);
  static bool IsBrowserProcess();

  virtual ~ClientApp() = default;
};

// The browser's own child processes (GPU, utility, others) need nothing more.
class ClientAppOther : public ClientApp {};

}  // namespace Corvane

#endif  // SRC_BROWSER_CLIENT_APP_H_
