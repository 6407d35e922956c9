/*
 * Lowers ASCII capitals byte by byte, whatever the locale, in its own copy.
 */
#include "platform/base/ascii_case.h"

namespace platform {
namespace base {

std::string ToLowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace base
}  // namespace platform
