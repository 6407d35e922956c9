#include "Md5.h"

#include <cstring>

#if defined(QUILLET_HAVE_PLATFORM_BASE_MD5)
#include "platform/base/md5.h"
#else
#include <openssl/evp.h>
#endif

namespace jw_chat {

// Thin over the tree's one MD5 core where the build has it, otherwise over
// OpenSSL's digest directly.
void ComputeMd5(const unsigned char* data, uint32_t length, unsigned char digest[16]) {
#if defined(QUILLET_HAVE_PLATFORM_BASE_MD5)
  const platform::base::Md5Digest result = platform::base::Md5(data, length);
  std::memcpy(digest, result.data(), result.size());
#else
  unsigned int written = 0;
  if (EVP_Digest(data, length, digest, &written, EVP_md5(), nullptr) != 1 || written != 16)
    std::memset(digest, 0, 16);
#endif
}

void Md5DigestToHex(const unsigned char digest[16], char text[33]) {
  static const char kDigits[] = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) {
    text[2 * i] = kDigits[digest[i] >> 4];
    text[2 * i + 1] = kDigits[digest[i] & 0x0f];
  }
}

}  // namespace jw_chat
