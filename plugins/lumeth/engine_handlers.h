// The page methods the engine serves itself, and the file version they read.
#ifndef PLUGINS_LUMETH_ENGINE_HANDLERS_H_
#define PLUGINS_LUMETH_ENGINE_HANDLERS_H_

#include <string>

#include "zarn/extension/extension_callbacks.h"

namespace lumeth {

namespace Version {
// The file version stamped into the file ("a.b.c.d"), or "" when it has none.
std::string GetFileVersion(const std::string& path);
}  // namespace Version

// The version of |module_path|, else the configuration's "version", else "".
std::string LiveSdkVersion(const std::string& module_path);

using PageCallback = zarn::extension::IExtensionMethodCallback;

// {"sdk_version": the version of the plug-in's own module}.
void OnCallMethod_GetLiveSdkVersion(const std::string& params, PageCallback* callback);
// {"ret": true} or the refusal; nothing before the media service has started.
void OnCallMethod_IsEnableFackeDevice(const std::string& params, PageCallback* callback);
// The jsNotify event with the parameter text as a JSON string; never answers.
void OnCallMethod_JsNotify(const std::string& params, PageCallback* callback);
// {"interval": milliseconds} to the SDK in seconds.
void OnCallMethod_SetStatisticsInterval(const std::string& params, PageCallback* callback);

}  // namespace lumeth

#endif  // PLUGINS_LUMETH_ENGINE_HANDLERS_H_
