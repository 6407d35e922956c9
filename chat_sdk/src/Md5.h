// MD5 as RFC 1321 defines it, for request signatures and the login hash.
#ifndef QUILLET_MD5_H_
#define QUILLET_MD5_H_

#include <cstdint>

namespace jw_chat {

void ComputeMd5(const unsigned char* data, uint32_t length, unsigned char digest[16]);

// Writes the 32 lower-case hex digits, high nibble first. Callers pass a
// zero-filled 33-byte buffer and read the text from it.
void Md5DigestToHex(const unsigned char digest[16], char text[33]);

}  // namespace jw_chat

#endif  // QUILLET_MD5_H_
