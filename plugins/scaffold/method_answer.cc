/*
 * Passes answers to the page's callback with their byte length, dropping them when the callback is
 * null, and escapes text for JSON string literals.
 */
#include "plugins/scaffold/method_answer.h"

#include <cstdio>

namespace scaffold {

void AnswerSuccess(zarn::extension::IExtensionMethodCallback* callback, const std::string& text) {
  if (callback)
    callback->OnSucceed(text.c_str(), static_cast<int>(text.size()));
}

void AnswerFailure(zarn::extension::IExtensionMethodCallback* callback,
                   int code,
                   const std::string& text) {
  if (callback)
    callback->OnFailed(code, text.c_str(), static_cast<int>(text.size()));
}

std::string EscapeJsonText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // Unsigned, so UTF-8 bytes from 0x80 up are not taken for negative values below 0x20 and pass
  // through unchanged.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buffer[8];
          std::snprintf(buffer, sizeof(buffer), "\\u%04x", c);
          out += buffer;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out;
}

}  // namespace scaffold
