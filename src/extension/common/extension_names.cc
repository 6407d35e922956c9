/*
 * Accepts names by an allowed character list and length, and turns pointer-and-length texts into
 * strings.
 */
#include "src/extension/common/extension_names.h"

#include <cstring>

namespace Corvane {
namespace {

// Spelled-out ASCII ranges do not depend on the locale.
bool IsAlnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

bool IsValidExtensionId(const std::string& id) {
  if (id.empty() || id.size() > 64)
    return false;
  for (char c : id) {
    if (!IsAlnum(c) && c != '_')
      return false;
  }
  return true;
}

bool IsValidExtensionVersion(const std::string& version) {
  // Both dot names would pass the character loop, so they are refused here.
  if (version.empty() || version.size() > 64 || version == "." || version == "..")
    return false;
  for (char c : version) {
    if (!IsAlnum(c) && c != '.' && c != '_' && c != '-')
      return false;
  }
  return true;
}

std::string TextOfLength(const char* text, int length) {
  if (!text || length <= 0)
    return std::string();
  // Searches only |length| bytes, so |text| needs no terminator.
  const void* nul = std::memchr(text, '\0', static_cast<size_t>(length));
  size_t size = nul ? static_cast<size_t>(static_cast<const char*>(nul) - text)
                    : static_cast<size_t>(length);
  return std::string(text, size);
}

}  // namespace Corvane
