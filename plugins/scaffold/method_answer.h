// Answers to page calls with the exact byte lengths every host relies on.
#ifndef PLUGINS_SCAFFOLD_METHOD_ANSWER_H_
#define PLUGINS_SCAFFOLD_METHOD_ANSWER_H_

#include <string>

#include "zarn/extension/extension_callbacks.h"

namespace scaffold {

// Answer codes every plug-in shares.
enum AnswerCode {
  kNoSuchMethod = 1,
  kBadParameters = 2,
  kHostNotReady = 3,
  kNoEngine = 4,
};

void AnswerSuccess(zarn::extension::IExtensionMethodCallback* callback, const std::string& text);
void AnswerFailure(zarn::extension::IExtensionMethodCallback* callback,
                   int code,
                   const std::string& text);

// Escapes a text for use inside a JSON string literal.
std::string EscapeJsonText(const std::string& text);

}  // namespace scaffold

#endif  // PLUGINS_SCAFFOLD_METHOD_ANSWER_H_
