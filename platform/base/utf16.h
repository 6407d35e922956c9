#ifndef PLATFORM_BASE_UTF16_H_
#define PLATFORM_BASE_UTF16_H_

#include <string>

namespace platform {
namespace base {

// UTF-8 and UTF-16 texts; invalid UTF-8 and unpaired surrogates become U+FFFD.
std::u16string Utf8ToUtf16(const std::string& text);
std::string Utf16ToUtf8(const std::u16string& text);

}  // namespace base
}  // namespace platform

#endif  // PLATFORM_BASE_UTF16_H_
