// What the parts of a process host share.
#ifndef SRC_VORLA_EXTENSION_SYSTEM_HOST_VORLA_EXTENSION_PROCESS_HOST_INTERNAL_H_
#define SRC_VORLA_EXTENSION_SYSTEM_HOST_VORLA_EXTENSION_PROCESS_HOST_INTERNAL_H_

#include <json/value.h>

#include <string>

#include "src/vorla_extension_system/ipc/ipc_message.h"

namespace vorla_extension {
namespace process_host_internal {

// The in-process host's answer form: {"<extension id>": value}.
std::string IdAnswer(const std::string& extension_id, const Json::Value& value);
// The extension id a request names, and for a call its method.
std::string ExtensionOfRequest(const ipc::IPCMessage& request, std::string* method);

}  // namespace process_host_internal
}  // namespace vorla_extension

#endif  // SRC_VORLA_EXTENSION_SYSTEM_HOST_VORLA_EXTENSION_PROCESS_HOST_INTERNAL_H_
