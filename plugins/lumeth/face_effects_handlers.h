// The page methods that switch the process's one face-effects engine on and
// off and set its parameters. Every RTC camera capturer that delivers to the
// page runs its frames through that engine while it runs.
#ifndef PLUGINS_LUMETH_FACE_EFFECTS_HANDLERS_H_
#define PLUGINS_LUMETH_FACE_EFFECTS_HANDLERS_H_

#include <string>

#include "zarn/extension/extension_callbacks.h"

namespace lumeth {

// Starts the engine on its own worker thread; answers success.
void OnCallMethod_StartSenseMe(const std::string& params,
                               zarn::extension::IExtensionMethodCallback* callback);
// {"type": int, "value": int in hundredths}; param error otherwise.
void OnCallMethod_SetBeautifyParam(const std::string& params,
                                   zarn::extension::IExtensionMethodCallback* callback);
// Stops the engine and joins its worker; answers success.
void OnCallMethod_EndSenseMe(const std::string& params,
                             zarn::extension::IExtensionMethodCallback* callback);

}  // namespace lumeth

#endif  // PLUGINS_LUMETH_FACE_EFFECTS_HANDLERS_H_
