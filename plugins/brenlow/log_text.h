// How the page methods write a value into their log lines.
#ifndef PLUGINS_BRENLOW_LOG_TEXT_H_
#define PLUGINS_BRENLOW_LOG_TEXT_H_

#include <string>

namespace brenlow {

// A flag as "1" or "0".
inline std::string Digit(bool value) {
  return value ? "1" : "0";
}

}  // namespace brenlow

#endif  // PLUGINS_BRENLOW_LOG_TEXT_H_
