// Base64 with the RFC 4648 alphabet, no line breaks. Quillet's own coder:
// binary room messages travel as base64 text.
#ifndef QUILLET_BASE64_H_
#define QUILLET_BASE64_H_

#include <cstdint>

namespace jw_chat {

// Writes 4 * ceil(length / 3) characters and a terminating zero; returns the
// number of characters. Length 0 writes nothing.
int32_t Base64Encode(const unsigned char* data, char* text, int32_t length);

// Decodes the complete groups of four characters (an incomplete last group is
// ignored; characters outside the alphabet count as 0) and writes a zero byte
// after them, so the output must hold (length / 4) * 3 + 1 bytes. Returns the
// decoded length, never below 0.
int32_t Base64Decode(const unsigned char* text, unsigned char* data, int32_t length);

}  // namespace jw_chat

#endif  // QUILLET_BASE64_H_
