#include "platform/base/shown_text.h"

namespace platform {
namespace base {

std::string NotShown(size_t bytes) {
  return "(" + std::to_string(bytes) + " bytes, not shown)";
}

std::string ShownText(const std::string& text, size_t max_bytes) {
  return text.size() <= max_bytes ? text : NotShown(text.size());
}

std::string ShownHead(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes)
    return std::string(text);
  size_t end = max_bytes;
  // Back to the first byte of a character: continuation bytes are 10xxxxxx.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
    --end;
  return std::string(text.substr(0, end)) + " ... (" + std::to_string(text.size()) +
         " bytes, rest not shown)";
}

}  // namespace base
}  // namespace platform
