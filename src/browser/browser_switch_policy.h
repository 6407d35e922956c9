#ifndef SRC_BROWSER_BROWSER_SWITCH_POLICY_H_
#define SRC_BROWSER_BROWSER_SWITCH_POLICY_H_

#include <string>

namespace Corvane {

// Whether a browser switch that configuration (app.json or the cloud) asks for
// may be set: rendering, GPU, media and autoplay switches only. Switches that
// name programs or paths, weaken security or the sandbox, or open ports are
// refused, since the cloud configuration can set these.
bool IsConfigurableBrowserSwitch(const std::string& name);

}  // namespace Corvane

#endif  // SRC_BROWSER_BROWSER_SWITCH_POLICY_H_
