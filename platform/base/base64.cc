/*
 * Turns bytes into base64 text and back by shifting 6-bit values through an integer. The encoder
 * takes three bytes at a time and pads what is left. The three decoders share ValueOf and differ
 * in what they do when it returns -1: one rejects the text, one stops there, one reads a zero. No
 * state outlives a call.
 */
#include "platform/base/base64.h"

#include <cstdint>

namespace platform {
namespace base {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value of an alphabet character, -1 for any other.
int ValueOf(char c) {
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
  // '=' ends up here too, so each decoder has to deal with padding itself.
  return -1;
}

}  // namespace

std::string Base64Encode(const void* bytes, size_t length) {
  std::string out;
  if (!bytes || length == 0)
    return out;
  const auto* data = static_cast<const unsigned char*>(bytes);
  out.reserve(4 * ((length + 2) / 3));
  size_t i = 0;
  // Written as i + 2 < length because length - 2 would wrap around for a length of 1.
  for (; i + 2 < length; i += 3) {
    const uint32_t v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out.push_back(kAlphabet[(v >> 18) & 0x3f]);
    out.push_back(kAlphabet[(v >> 12) & 0x3f]);
    out.push_back(kAlphabet[(v >> 6) & 0x3f]);
    out.push_back(kAlphabet[v & 0x3f]);
  }
  const size_t rest = length - i;
  if (rest > 0) {
    // One byte left, 0x4D: v is 0x4D0000, which gives indexes 19 and 16 and then two fillers,
    // "TQ==".
    const uint32_t v = (data[i] << 16) | (rest == 2 ? data[i + 1] << 8 : 0);
    out.push_back(kAlphabet[(v >> 18) & 0x3f]);
    out.push_back(kAlphabet[(v >> 12) & 0x3f]);
    out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 0x3f] : '=');
    out.push_back('=');
  }
  return out;
}

std::string Base64Encode(const std::string& bytes) {
  return Base64Encode(bytes.data(), bytes.size());
}

bool Base64Decode(const std::string& text, std::string* out) {
  out->clear();
  if (text.size() % 4 != 0)
    return false;
  size_t padding = 0;
  // At most two fillers are taken off; a third '=' stays in the data, where ValueOf refuses it.
  if (!text.empty() && text.back() == '=')
    padding = (text.size() >= 2 && text[text.size() - 2] == '=') ? 2 : 1;
  // Built apart from |out|, so a bad character midway leaves |out| empty.
  std::string result;
  result.reserve(text.size() / 4 * 3);
  const size_t data_end = text.size() - padding;
  unsigned int buffer = 0;
  int bits = 0;
  for (size_t i = 0; i < data_end; ++i) {
    int value = ValueOf(text[i]);
    if (value < 0)
      return false;
    // Bits already written out move up and fall off the top, which unsigned arithmetic allows;
    // only the low |bits| bits are still pending.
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

std::string Base64DecodeUntilInvalid(const std::string& text) {
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    int value = ValueOf(c);
    if (value < 0)
      break;
    bits = (bits << 6) | static_cast<uint32_t>(value);
    if (++count == 4) {
      out.push_back(static_cast<char>((bits >> 16) & 0xff));
      out.push_back(static_cast<char>((bits >> 8) & 0xff));
      out.push_back(static_cast<char>(bits & 0xff));
      bits = 0;
      count = 0;
    }
  }
  // Two characters hold 12 bits, so the low 4 are dropped; three hold 18, so the low 2 are. Unlike
  // in Base64Decode, they may be non-zero.
  if (count == 2) {
    out.push_back(static_cast<char>((bits >> 4) & 0xff));
  } else if (count == 3) {
    out.push_back(static_cast<char>((bits >> 10) & 0xff));
    out.push_back(static_cast<char>((bits >> 2) & 0xff));
  }
  return out;
}

std::string Base64DecodeGroups(const char* text, size_t length) {
  std::string out;
  // Returning on zero groups also keeps the pointer to the last group, below, from landing before
  // the text.
  const size_t groups = text ? length / 4 : 0;
  if (groups == 0)
    return out;
  out.reserve(groups * 3);
  for (size_t g = 0; g < groups; ++g) {
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k) {
      const int value = ValueOf(text[4 * g + k]);
      // Without the replacement, -1 would become all ones and wipe out the group's earlier
      // characters.
      v = (v << 6) | static_cast<uint32_t>(value < 0 ? 0 : value);
    }
    out.push_back(static_cast<char>((v >> 16) & 0xff));
    out.push_back(static_cast<char>((v >> 8) & 0xff));
    out.push_back(static_cast<char>(v & 0xff));
  }
  // Only the filler of the last complete group shortens the result, and a group carries at most
  // two of it: counting every trailing '=' of the text could go below zero.
  const char* last = text + 4 * (groups - 1);
  size_t padding = 0;
  if (last[3] == '=')
    padding = last[2] == '=' ? 2 : 1;
  out.resize(out.size() - padding);
  return out;
}

}  // namespace base
}  // namespace platform
