#ifndef PLATFORM_OS_NAME_HASH_H_
#define PLATFORM_OS_NAME_HASH_H_

#include <string>

namespace platform {
namespace os {

// Sixteen lowercase hex digits (64-bit FNV-1a) of |text|. Appended to names that
// had to be shortened or rewritten, so that distinct originals stay distinct.
std::string ShortNameHash(const std::string& text);

}  // namespace os
}  // namespace platform

#endif  // PLATFORM_OS_NAME_HASH_H_
