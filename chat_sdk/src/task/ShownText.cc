#include "task/ShownText.h"

namespace jw_chat {

std::string NotShown(size_t bytes) {
  return "(" + std::to_string(bytes) + " bytes, not shown)";
}

std::string ShownText(const std::string& text) {
  return text.size() <= kMaxShownBytes ? text : NotShown(text.size());
}

}  // namespace jw_chat
