#include "Md5.h"

#include <openssl/evp.h>

#include <cstring>

namespace jw_chat {

void ComputeMd5(const unsigned char* data, uint32_t length, unsigned char digest[16]) {
  unsigned int written = 0;
  if (EVP_Digest(data, length, digest, &written, EVP_md5(), nullptr) != 1 || written != 16)
    std::memset(digest, 0, 16);
}

void Md5DigestToHex(const unsigned char digest[16], char text[33]) {
  static const char kDigits[] = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) {
    text[2 * i] = kDigits[digest[i] >> 4];
    text[2 * i + 1] = kDigits[digest[i] & 0x0f];
  }
}

}  // namespace jw_chat
