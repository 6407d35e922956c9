// What the live capture manager's files share: its log and answer texts.
#ifndef PLUGINS_LUMETH_LIVE_CAPTURE_MANAGER_COMMON_H_
#define PLUGINS_LUMETH_LIVE_CAPTURE_MANAGER_COMMON_H_

#include <string>

#include "plugins/lumeth/media_stream_engine.h"
#include "plugins/scaffold/method_answer.h"

namespace lumeth {
namespace capture_manager {

constexpr char kManager[] = "LiveCaptureManager";
constexpr char kPrefix[] = "[LiveCaptureManager::";

inline void Log(int level, const std::string& text) {
  MediaStreamEngine::GetInstance().Log(level, text);
}

// A failure answer, logged at |level| (none when negative).
inline void Fail(zarn::extension::IExtensionMethodCallback* callback,
                 int code,
                 const std::string& text,
                 int level = 3) {
  if (level >= 0)
    Log(level, text);
  scaffold::AnswerFailure(callback, code, text);
}

inline std::string ParamError(const std::string& operation) {
  return kPrefix + operation + "] param error";
}

inline std::string NotFound(const std::string& operation) {
  return kPrefix + operation + "] capture not found";
}

}  // namespace capture_manager
}  // namespace lumeth

#endif  // PLUGINS_LUMETH_LIVE_CAPTURE_MANAGER_COMMON_H_
