// What the live capture manager's files share: its log and answer texts.
#ifndef PLUGINS_LUMETH_LIVE_CAPTURE_MANAGER_COMMON_H_
#define PLUGINS_LUMETH_LIVE_CAPTURE_MANAGER_COMMON_H_

#include <string>

#include "plugins/lumeth/manager_answers.h"

namespace lumeth {
namespace capture_manager {

constexpr char kManager[] = "LiveCaptureManager";
constexpr char kPrefix[] = "[LiveCaptureManager::";

using manager_answers::Fail;
using manager_answers::Log;

inline std::string ParamError(const std::string& operation) {
  return manager_answers::Text(kPrefix, operation, "] param error");
}

inline std::string NotFound(const std::string& operation) {
  return manager_answers::Text(kPrefix, operation, "] capture not found");
}

}  // namespace capture_manager
}  // namespace lumeth

#endif  // PLUGINS_LUMETH_LIVE_CAPTURE_MANAGER_COMMON_H_
