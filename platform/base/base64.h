// The tree's one base64 (RFC 4648 standard alphabet, '=' padding, no line breaks): an encoder and
// the three readings its users need of a text from outside.
#ifndef PLATFORM_BASE_BASE64_H_
#define PLATFORM_BASE_BASE64_H_

#include <cstddef>
#include <string>

namespace platform {
namespace base {

std::string Base64Encode(const void* bytes, size_t length);
std::string Base64Encode(const std::string& bytes);

// Strict: false (and |out| empty) for any character outside the alphabet, a length that is no
// multiple of four, misplaced padding or non-zero leftover bits. "" decodes to "".
bool Base64Decode(const std::string& text, std::string* out);

// Lenient: reads up to the first '=' or the first character outside the alphabet and ignores
// the rest. A final group of two or three characters gives one or two bytes; a single final
// character gives nothing.
std::string Base64DecodeUntilInvalid(const std::string& text);

// By groups, as the chat service's binary content is read: only complete groups of four count
// (an incomplete last group is ignored), a character outside the alphabet counts as 0, and the
// '=' filler of the last complete group (at most two) shortens the result.
std::string Base64DecodeGroups(const char* text, size_t length);

}  // namespace base
}  // namespace platform

#endif  // PLATFORM_BASE_BASE64_H_
