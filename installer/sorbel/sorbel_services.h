#ifndef INSTALLER_SORBEL_SORBEL_SERVICES_H_
#define INSTALLER_SORBEL_SORBEL_SERVICES_H_

#include "src/settings/builtin_settings.h"

namespace sls_helper {
class SLSHelper;
}

namespace sorbel {

// The built-in values with the overrides of an app.json beside libSorbel.so, read once.
const settings::BuiltinSettings& Settings();

// The module's own log-service helper: plain records (no "content" wrapping), always flushed,
// no topic, tag or send callbacks, the client's key pair. Owned by the module, so nothing of it
// outlives an unload.
sls_helper::SLSHelper& LogService();

// Sends what the helper holds within its bound and joins its threads; a later record makes a
// new producer. Every upload run ends with it, so no thread of the module outlives a call.
void ShutdownLogService();

}  // namespace sorbel

#endif  // INSTALLER_SORBEL_SORBEL_SERVICES_H_
