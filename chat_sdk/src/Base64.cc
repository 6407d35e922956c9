#include "Base64.h"

namespace jw_chat {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

struct ReverseTable {
  constexpr ReverseTable() : values() {
    for (int i = 0; i < 64; ++i)
      values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<unsigned char>(i);
  }
  unsigned char values[256];
};

// Characters outside the alphabet, '=' included, stand for 0.
constexpr ReverseTable kReverse;

}  // namespace

int32_t Base64Encode(const unsigned char* data, char* text, int32_t length) {
  if (length <= 0)
    return 0;
  int32_t out = 0;
  int32_t i = 0;
  for (; i + 2 < length; i += 3) {
    const uint32_t v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    text[out++] = kAlphabet[(v >> 18) & 0x3f];
    text[out++] = kAlphabet[(v >> 12) & 0x3f];
    text[out++] = kAlphabet[(v >> 6) & 0x3f];
    text[out++] = kAlphabet[v & 0x3f];
  }
  const int32_t rest = length - i;
  if (rest > 0) {
    const uint32_t v = (data[i] << 16) | (rest == 2 ? data[i + 1] << 8 : 0);
    text[out++] = kAlphabet[(v >> 18) & 0x3f];
    text[out++] = kAlphabet[(v >> 12) & 0x3f];
    text[out++] = rest == 2 ? kAlphabet[(v >> 6) & 0x3f] : '=';
    text[out++] = '=';
  }
  text[out] = '\0';
  return out;
}

int32_t Base64Decode(const unsigned char* text, unsigned char* data, int32_t length) {
  if (length <= 0)
    return 0;
  const int32_t groups = length / 4;
  int32_t out = 0;
  for (int32_t g = 0; g < groups; ++g) {
    const unsigned char* c = text + 4 * g;
    const uint32_t v = (kReverse.values[c[0]] << 18) | (kReverse.values[c[1]] << 12) |
                       (kReverse.values[c[2]] << 6) | kReverse.values[c[3]];
    data[out++] = static_cast<unsigned char>(v >> 16);
    data[out++] = static_cast<unsigned char>(v >> 8);
    data[out++] = static_cast<unsigned char>(v);
  }
  data[out] = 0;
  if (groups == 0)
    return 0;
  // Only the filler of the last complete group shortens the result, and a
  // group carries at most two of it: counting every trailing '=' of the text
  // could drive the length below zero.
  const unsigned char* last = text + 4 * (groups - 1);
  int32_t padding = 0;
  if (last[3] == '=') {
    padding = 1;
    if (last[2] == '=')
      padding = 2;
  }
  return out - padding;
}

}  // namespace jw_chat
