// What the managers' page operations share in their answers and log lines:
// the engine's log, a failure answer that is logged, and the texts
// "[<Manager>::<operation>] ..." they are made of.
#ifndef PLUGINS_LUMETH_MANAGER_ANSWERS_H_
#define PLUGINS_LUMETH_MANAGER_ANSWERS_H_

#include <string>

#include "plugins/lumeth/media_stream_engine.h"
#include "plugins/scaffold/method_answer.h"
#include "zarn/extension/extension_callbacks.h"

namespace lumeth {
namespace manager_answers {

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

// "<prefix><operation><tail>", |prefix| being "[<Manager>::".
inline std::string Text(const char* prefix, const std::string& operation, const char* tail) {
  return prefix + operation + tail;
}

}  // namespace manager_answers
}  // namespace lumeth

#endif  // PLUGINS_LUMETH_MANAGER_ANSWERS_H_
