/*
 * Forwards to the platform helpers, with ShownText's limit fixed at kMaxShownBytes, 65536 bytes.
 */
#include "task/ShownText.h"

#include "platform/base/shown_text.h"

namespace jw_chat {

std::string NotShown(size_t bytes) {
  return platform::base::NotShown(bytes);
}

std::string ShownText(const std::string& text) {
  return platform::base::ShownText(text, kMaxShownBytes);
}

}  // namespace jw_chat
