#include "platform/base/shown_text.h"

namespace platform {
namespace base {

std::string NotShown(size_t bytes) {
  return "(" + std::to_string(bytes) + " bytes, not shown)";
}

std::string ShownText(const std::string& text, size_t max_bytes) {
  return text.size() <= max_bytes ? text : NotShown(text.size());
}

}  // namespace base
}  // namespace platform
