/*
 * Folds a string into 64 bits, byte by byte, and prints them zero-padded.
 */
#include "platform/os/name_hash.h"

#include <cstdint>
#include <cstdio>

namespace platform {
namespace os {

std::string ShortNameHash(const std::string& text) {
  uint64_t hash = 14695981039346656037ULL;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ULL;
  }
  // Sixteen digits and the terminating NUL.
  char hex[17];
  std::snprintf(hex, sizeof(hex), "%016llx", static_cast<unsigned long long>(hash));
  return hex;
}

}  // namespace os
}  // namespace platform
