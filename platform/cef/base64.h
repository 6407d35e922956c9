#ifndef PLATFORM_CEF_BASE64_H_
#define PLATFORM_CEF_BASE64_H_

#include <string>

namespace platform {
namespace cef {

// Decodes standard-alphabet base64 with its '=' padding. Returns false (and
// leaves |out| empty) for any other character, a wrong length or misplaced
// padding; an empty text decodes to an empty result.
bool Base64Decode(const std::string& text, std::string* out);

}  // namespace cef
}  // namespace platform

#endif  // PLATFORM_CEF_BASE64_H_
