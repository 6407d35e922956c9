/*
 * Turns base64 text into bytes strictly: the length is checked first, then each character's six
 * bits pass through a small bit buffer, and the caller gets the result only once the whole text
 * has passed.
 */
#include "platform/cef/base64.h"

namespace platform {
namespace cef {

namespace {

int DecodeChar(char c) {
  if (c >= 'A' && c <= 'Z')
    return c - 'A';
  if (c >= 'a' && c <= 'z')
    return c - 'a' + 26;
  if (c >= '0' && c <= '9')
    return c - '0' + 52;
  if (c == '+')
    return 62;
  if (c == '/')
    return 63;
  return -1;
}

}  // namespace

bool Base64Decode(const std::string& text, std::string* out) {
  out->clear();
  if (text.size() % 4 != 0)
    return false;
  // Only the last two characters can count as padding; an '=' further forward reaches DecodeChar
  // and fails.
  size_t padding = 0;
  if (!text.empty() && text.back() == '=')
    padding = (text.size() >= 2 && text[text.size() - 2] == '=') ? 2 : 1;
  std::string result;
  result.reserve(text.size() / 4 * 3);
  const size_t data_end = text.size() - padding;
  unsigned int buffer = 0;
  int bits = 0;
  for (size_t i = 0; i < data_end; ++i) {
    int value = DecodeChar(text[i]);
    if (value < 0)
      return false;
    // "QQ==" gives 16 and 16: buffer 1040, byte 1040 >> 4 = 65, four zero bits left over.
    buffer = (buffer << 6) | static_cast<unsigned int>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      result.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  // Leftover bits must be zero, or the text was not produced by an encoder.
  if (bits > 0 && (buffer & ((1u << bits) - 1)) != 0)
    return false;
  *out = std::move(result);
  return true;
}

}  // namespace cef
}  // namespace platform
