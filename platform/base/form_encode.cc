/*
 * Percent-encodes a value byte by byte, so a two-byte UTF-8 character becomes two "%XX" groups.
 */
#include "platform/base/form_encode.h"

namespace platform {
namespace base {

std::string FormEncode(const std::string& value, const std::string& kept) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  // Unsigned, so that c >> 4 stays within 0 to 15 for bytes from 0x80 up.
  for (unsigned char c : value) {
    bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    // NUL is escaped even if |kept| contains it.
    if (alnum || (c != '\0' && kept.find(static_cast<char>(c)) != std::string::npos)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

}  // namespace base
}  // namespace platform
